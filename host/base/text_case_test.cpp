#include "host/base/text_case.h"

#include <gtest/gtest.h>

namespace doorhost {
namespace {

TEST(TextCase, FoldsLettersAndLeavesEveryOtherByte) {
    // "\x8E" is CP437's A-umlaut, "\xC3\xA4" UTF-8's a-umlaut: neither is a letter to fold.
    const std::string mixed = std::string("Files.BBS 12_\x8E\xC3\xA4!") + '\0' + "z";
    EXPECT_EQ(Lowered(mixed), std::string("files.bbs 12_\x8E\xC3\xA4!") + '\0' + "z");
    EXPECT_EQ(Uppered(mixed), std::string("FILES.BBS 12_\x8E\xC3\xA4!") + '\0' + "Z");
    EXPECT_EQ(Lowered(""), "");
}

}  // namespace
}  // namespace doorhost
