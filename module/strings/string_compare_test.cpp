/*
 * Checks that equality and compare pass both texts to host service 108 and follow its answer.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include "module/strings/string_fixture.h"

namespace {

TEST_F(StringTest, EqualityAndCompareAskHostService108) {
    String s("abc");
    EXPECT_EQ(s == "abc", 1);
    EXPECT_EQ(s == "abd", 0);
    EXPECT_EQ(s == String("abc"), 1);
    EXPECT_EQ(s.compare("abd"), -1);
    EXPECT_EQ(s.compare(String("abb")), 1);
    EXPECT_EQ(s.compare("abc"), 0);
    ASSERT_FALSE(host.callsTo(108).empty());
    EXPECT_EQ(host.callsTo(108)[0].text, "\"abc\" \"abc\"");
}

TEST_F(StringTest, TheHostDecidesWhetherCaseCounts) {
    // Swapping in a comparison that ignores case changes the results while String itself stays the
    // same.
    host.compare = [](const char* a, const char* b) { return ::strcasecmp(a, b); };
    String s("FileReq");
    EXPECT_EQ(s == "FILEREQ", 1);
    EXPECT_EQ(s.compare("filereq"), 0);
}

}  // namespace
