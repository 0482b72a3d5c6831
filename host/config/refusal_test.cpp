#include "host/config/refusal.h"

#include <gtest/gtest.h>

namespace doorhost {
namespace {

TEST(Refusal, NoAbsolutePathReachesTheCaller) {
    struct Case {
        std::string line, shown;
    };
    const Case cases[] = {
        {"/bbs/node2/DOOR32.SYS:11: node number: \"two\" is not a whole number",
         "DOOR32.SYS:11: node number: \"two\" is not a whole number"},
        {"node 3 is in use by another session (/srv/bbs/doorhost.003.lock)",
         "node 3 is in use by another session (doorhost.003.lock)"},
        {"key \"system_dir\": /srv/bbs/system/ is not a directory",
         "key \"system_dir\": system is not a directory"},
        {"--drive c=/srv/x: /srv/x is not a directory", "--drive c=x: x is not a directory"},
        {"--config: File does not exist: /etc/doorhost.toml",
         "--config: File does not exist: doorhost.toml"},
        // relative paths and a slash inside a word are no server paths
        {"lists/allfiles.txt and 1/2 of it", "lists/allfiles.txt and 1/2 of it"},
        {"/", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(WithoutPaths(c.line), c.shown) << c.line;
}

TEST(Refusal, LongWordsAreCutAndControlsEscaped) {
    EXPECT_EQ(CutLongWords("--charset: " + std::string(50, 'x') + " not in {cp437,utf8}\nRun"),
              "--charset: \"" + std::string(40, 'x') +
                  "\xE2\x80\xA6\" (50 characters) not in {cp437,utf8}\nRun");
    EXPECT_EQ(CutLongWords("bad \x1b[2J value"), "bad \\x1B[2J value");
}

}  // namespace
}  // namespace doorhost
