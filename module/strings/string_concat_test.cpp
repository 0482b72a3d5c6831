/*
 * Checks that concatenation builds a new String of the right size, leaves its operands as they
 * were and yields the empty text past the length limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "module/strings/string_fixture.h"

namespace {

TEST_F(StringTest, ConcatenationLeavesItsOperandsAlone) {
    String a("C:\\BBS\\");
    String b("FileReq.Log");
    const char* plain = "x.txt";

    String ab = a + b;
    String ap = a + plain;
    String pb = plain + b;
    EXPECT_EQ(Text(ab), "C:\\BBS\\FileReq.Log");
    EXPECT_EQ(Text(ap), "C:\\BBS\\x.txt");
    EXPECT_EQ(Text(pb), "x.txtFileReq.Log");
    EXPECT_EQ(ab.capacity, String::capacityFor(ab.length()));
    EXPECT_EQ(Text(a), "C:\\BBS\\");
    EXPECT_EQ(Text(b), "FileReq.Log");
    EXPECT_EQ(Text(a + a), "C:\\BBS\\C:\\BBS\\");
    EXPECT_EQ(Text(String() + ""), "");
}

TEST_F(StringTest, ConcatenationPastTheLimitIsEmpty) {
    // 30000 + 3000 is over 32752. A plain append would keep the first 30000 characters, whereas
    // concatenation has to give nothing.
    String big('b', 30000);
    std::string tail(3000, 't');
    String result = big + tail.c_str();
    EXPECT_EQ(Text(result), "");
    EXPECT_EQ(big.length(), 30000);
    EXPECT_EQ(Text(tail.c_str() + big), "");
}

}  // namespace
