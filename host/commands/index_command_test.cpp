#include "host/commands/index_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "host/testing/archives.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// Each area a line; one that cannot be read is a line on standard error and status 1, and a
// configuration that keeps no index has nothing to do.
TEST(IndexCommand, IndexesEachAreaAndSaysWhatItDid) {
    TempDir temp;
    fs::create_directories(temp.path() / "system");
    fs::create_directories(temp.path() / "docs");
    std::ofstream(temp.path() / "docs" / "a.txt") << "a";
    std::ofstream(temp.path() / "docs" / "b.txt") << "b";
    std::ofstream(temp.path() / "docs" / "FILES.BBS") << "A.TXT first\r\n";
    // Described by its own FILE_ID.DIZ, read here rather than on a caller's time.
    ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, temp.path() / "docs" / "NEWDOOR.ZIP",
                            {{"FILE_ID.DIZ", "A new door"}}));
    auto run = [&](const std::string& text, std::string& out, std::string& err) {
        fs::path config = temp.path() / "doorhost.toml";
        std::ofstream(config) << "system_dir = \"system\"\n" << text;
        std::string path = config.string();
        const char* argv[] = {"index", "--config", path.c_str()};
        std::ostringstream output, errors;
        int status = RunIndexCommand(3, argv, output, errors);
        out = output.str();
        err = errors.str();
        return status;
    };
    const std::string areas =
        "[[areas]]\nname = \"DOCS\"\ndir = \"docs\"\n[[areas]]\nname = \"GONE\"\ndir = \"gone\"\n";
    std::string out, err;
    EXPECT_EQ(run(areas, out, err), 1);
    EXPECT_EQ(out,
              "DOCS: 3 names; 3 added, 0 removed, 1 descriptions written; changed in the last "
              "seconds, so read again when next used; 1 archive describes itself\n");
    EXPECT_EQ(err, "doorhost index: area GONE: " + (temp.path() / "gone").string() +
                       ": No such file or directory\n");
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "system" / "filereq-index.db"));
    EXPECT_EQ(run("index = false\n" + areas, out, err), 2);
    EXPECT_EQ(err, "doorhost index: " + (temp.path() / "doorhost.toml").string() +
                       " keeps no index (index = false, or no system_dir)\n");
    // Every problem of the file, each on a line of its own.
    EXPECT_EQ(run("colour = 1\nshade = 2\n" + areas, out, err), 2);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.rfind("doorhost index: ", 0), 0u) << err;
    EXPECT_NE(err.find("\ndoorhost index: "), std::string::npos) << err;
}

}  // namespace
}  // namespace doorhost::testing
