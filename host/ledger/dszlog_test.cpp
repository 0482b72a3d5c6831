#include "host/ledger/dszlog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "host/testing/files.h"

namespace doorhost::testing {
namespace {
namespace fs = std::filesystem;

// The columns DSZ wrote, and the external protocols after it, for a BBS to read back.
TEST(DszLogTest, LinesHaveTheColumnsOfTheProtocolsBBSesRead) {
    struct Case {
        DszFile file;
        char letter;
        std::uint32_t bps;
        std::uint64_t cps;
        const char* line;
    };
    const Case cases[] = {
        {{"/files/util/PKZ204G.EXE", 46532, true},
         'z',
         19200,
         1861,
         "z  46532 19200 bps 1861 cps   0 errors     0 1024 /files/util/PKZ204G.EXE -1\r\n"},
        {{"/files/B.ZIP", 0, false},
         'z',
         2400,
         0,
         "E      0  2400 bps    0 cps   0 errors     0 1024 /files/B.ZIP -1\r\n"},
        // Unknown line speed: ten bits a byte of what went.
        {{"/files/rules.txt", 600, true},
         'S',
         0,
         300,
         "S    600  3000 bps  300 cps   0 errors     0 1024 /files/rules.txt -1\r\n"},
        {{"/f/BIG.ISO", 4700000000, true},
         'z',
         115200,
         11520,
         "z 4700000000 115200 bps 11520 cps   0 errors     0 1024 /f/BIG.ISO -1\r\n"},
    };
    for (const Case& c : cases) {
        std::string line = DszLogLine(c.file, c.letter, c.bps, c.cps);
        EXPECT_EQ(line, c.line);
        // Read as a BBS reads it: whitespace-separated, the path the eleventh field.
        std::istringstream fields(line);
        std::string letter, path, serial, word;
        std::uint64_t bytes = 0;
        fields >> letter >> bytes;
        for (int i = 0; i < 8; ++i) fields >> word;
        fields >> path >> serial;
        EXPECT_EQ(bytes, c.file.bytes);
        EXPECT_EQ(path, c.file.path.string());
        EXPECT_EQ(serial, "-1");
    }
}

TEST(DszLogTest, ABatchIsAppendedWithOneRateForItsFiles) {
    TempDir temp;
    fs::path log = temp.path() / "DSZLOG.1";
    std::ofstream(log) << "earlier line\r\n";
    std::string why;
    ASSERT_TRUE(AppendDszLog(
        log, {{"/a/ONE.ZIP", 1000, true}, {"/a/TWO.ZIP", 0, false}, {"/a/THREE.ZIP", 3000, true}},
        'z', 0, 2.0, why))
        << why;
    EXPECT_EQ(ReadFile(log),
              "earlier line\r\n"
              "z   1000 20000 bps 2000 cps   0 errors     0 1024 /a/ONE.ZIP -1\r\n"
              "E      0     0 bps    0 cps   0 errors     0 1024 /a/TWO.ZIP -1\r\n"
              "z   3000 20000 bps 2000 cps   0 errors     0 1024 /a/THREE.ZIP -1\r\n");
    EXPECT_FALSE(
        AppendDszLog(temp.path() / "no" / "DSZLOG", {{"/a/ONE.ZIP", 1, true}}, 'z', 0, 1.0, why));
    EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace doorhost::testing
