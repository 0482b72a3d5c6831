/*
 * Puts 16-bit and 32-bit numbers into Strings by assignment and by appending, and checks the text
 * together with the host call that formatted it. Each round clears the host's record after
 * building its String, so the single call found there belongs to the number. The last test appends
 * close to the length limit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "module/strings/string_fixture.h"

namespace {

TEST_F(StringTest, AssignsNumbersThroughHostFormat) {
    struct Case {
        std::int32_t value;
        bool sixteenBit;
        const char* expected;
    };
    for (Case c : {Case{-5, true, "-5"},
                   {0, true, "0"},
                   {-32768, true, "-32768"},
                   {2147483647, false, "2147483647"},
                   {std::numeric_limits<std::int32_t>::min(), false, "-2147483648"}}) {
        String s("old text");
        host.clearRecord();
        if (c.sixteenBit)
            s.assign(static_cast<std::int16_t>(c.value));
        else
            s = c.value;
        EXPECT_EQ(Text(s), c.expected);
        EXPECT_EQ(s.capacity, String::capacityFor(s.length()));
        // An assertion, because the next line reads the first record.
        ASSERT_EQ(host.callsTo(128).size(), 1u) << c.expected;
        EXPECT_EQ(host.callsTo(128)[0].text, std::string("\"%ld\" -> \"") + c.expected + "\"");
    }
    String s;
    // The loop sends 16-bit values through assign, so the 16-bit operator= is tried here.
    s = std::int16_t{-7};
    EXPECT_EQ(Text(s), "-7");
}

TEST_F(StringTest, AppendsNumbersThroughHostSprintf) {
    struct Case {
        std::int32_t value;
        bool sixteenBit;
        const char* expected;
    };
    // The lowest value gives the longest text, eleven characters, which with the terminator fills
    // the twelve-byte digit buffer exactly.
    for (Case c : {Case{-5, true, "n=-5"},
                   {32767, true, "n=32767"},
                   {2147483647, false, "n=2147483647"},
                   {std::numeric_limits<std::int32_t>::min(), false, "n=-2147483648"}}) {
        String s("n=");
        host.clearRecord();
        String& same = c.sixteenBit ? (s += static_cast<std::int16_t>(c.value)) : (s += c.value);
        EXPECT_EQ(&same, &s);
        EXPECT_EQ(Text(s), c.expected);
        ASSERT_EQ(host.callsTo(31).size(), 1u);
        // Only the quoted format, five characters, is compared.
        EXPECT_EQ(host.callsTo(31)[0].text.substr(0, 5), "\"%ld\"");
    }
}

TEST_F(StringTest, NumberPastTheLimitLeavesTheText) {
    // There is room for five more characters: the ten digits are refused whole, then "12345" fits
    // exactly.
    String s('x', static_cast<std::int16_t>(String::MaxLength - 5));
    s += std::int32_t{2147483647};
    EXPECT_EQ(s.length(), String::MaxLength - 5);
    s += std::int16_t{12345};
    EXPECT_EQ(s.length(), String::MaxLength);
}

}  // namespace
