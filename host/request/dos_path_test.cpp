#include "host/request/dos_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

TEST(DosPathResolver, MapsDrivesAndMatchesEachComponentWithoutCase) {
    TempDir temp;
    fs::create_directories(temp.path() / "bbs" / "Lists");
    fs::create_directories(temp.path() / "system");
    std::ofstream(temp.path() / "bbs" / "Lists" / "allfiles.txt") << "x";
    std::ofstream(temp.path() / "system" / "reqlist.001") << "x";
    DosPathResolver paths({{'C', temp.path() / "bbs"}}, temp.path() / "system");

    struct Case {
        std::string dos;
        std::string found;  // relative to the temporary directory; empty: refused
        std::string why;
    };
    const Case cases[] = {
        {"C:\\LISTS\\ALLFILES.TXT", "bbs/Lists/allfiles.txt", ""},
        {"c:/lists/AllFiles.txt", "bbs/Lists/allfiles.txt", ""},
        {"C:LISTS\\\\ALLFILES.TXT", "bbs/Lists/allfiles.txt", ""},
        {"REQLIST.001", "system/reqlist.001", ""},
        {"D:\\LISTS\\ALLFILES.TXT", "", "drive D: is not mapped"},
        {"C:\\LISTS\\NOFILE.TXT", "", "no such file"},
        {"C:\\LISTS\\..\\..\\system\\reqlist.001", "", "a path may not name . or .."},
        {"C:\\", "", "no file name"},
    };
    for (const Case& c : cases) {
        std::string why;
        std::optional<fs::path> found = paths.resolve(c.dos, why);
        if (c.found.empty()) {
            EXPECT_FALSE(found) << c.dos;
            EXPECT_EQ(why, c.why) << c.dos;
        } else {
            ASSERT_TRUE(found) << c.dos << ": " << why;
            EXPECT_EQ(*found, temp.path() / c.found);
        }
    }
}

}  // namespace
}  // namespace doorhost::testing
