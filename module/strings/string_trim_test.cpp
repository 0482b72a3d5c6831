/*
 * Checks trimming at either end or both, and justifying to a width, by comparing the results with
 * tables of expected texts. The capacity is compared as well, since these edits must leave a block
 * that fits the new length.
 */
#include <gtest/gtest.h>

#include <string>

#include "module/strings/string_fixture.h"

namespace {

TEST_F(StringTest, Trim) {
    struct Case {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    };
    for (Case c : {Case{" \t a b \n", "a b \n", " \t a b", "a b"},
                   {"", "", "", ""},
                   {" \t\n ", "", "", ""},
                   {"\ra\r", "\ra\r", "\ra\r", "\ra\r"},  // a carriage return is no blank
                   {" a\r\n", "a\r\n", " a\r", "a\r"},
                   {"x", "x", "x", "x"}}) {
        // Three Strings from the same text, as each trim changes its own in place.
        String left(c.text), right(c.text), both(c.text);
        left.trimLeft();
        right.trimRight();
        both.trim();
        EXPECT_EQ(Text(left), c.left) << testhost::Escape(c.text);
        EXPECT_EQ(Text(right), c.right) << testhost::Escape(c.text);
        EXPECT_EQ(Text(both), c.both) << testhost::Escape(c.text);
        EXPECT_EQ(both.capacity, String::capacityFor(both.length()));
    }
}

TEST_F(StringTest, TrimShrinksBlanksToTheEmptyBlock) {
    // All 40 blanks go from the left, so only the terminator is moved before the block shrinks.
    String blanks(' ', 40);
    blanks.trim();
    EXPECT_EQ(Text(blanks), "");
    EXPECT_EQ(blanks.capacity, 1);
}

TEST_F(StringTest, Justify) {
    struct Case {
        const char* text;
        std::int16_t mode, width;
        const char* expected;
    };
    // Mode 0 pads on the right, 1 on the left and 2 on both sides with the odd blank on the right:
    // "ab" to 7 needs five, two before and three after. Literals are split after a hex escape
    // because a following "b" would be read as another digit of it.
    for (Case c : {Case{"ab", 0, 6, "ab    "},
                   {"ab", 1, 6, "    ab"},
                   {"ab", 2, 7, "  ab   "},
                   {"ab", 2, 6, "  ab  "},
                   {" ab ", 2, 0, "ab"},    // width 0: only trims
                   {" ab", 0, 6, "ab   "},  // the trimmed blank is not made up for
                   {"a\x01"
                    "b",
                    0, 6,
                    "a\x01"
                    "b    "},  // a colour code takes no column
                   {"\x11\x12"
                    "ab",
                    1, 4,
                    "  \x11\x12"
                    "ab"},
                   {"abcdef", 0, 3, "abcdef"},
                   {" ab ", 0, -4, "ab"},
                   {" ab ", 3, 10, "ab"},  // an unknown mode only trims
                   {"", 2, 3,
                    " "
                    "  "}}) {
        String s(c.text);
        s.justify(c.mode, c.width);
        EXPECT_EQ(Text(s), c.expected)
            << testhost::Escape(c.text) << " " << c.mode << " " << c.width;
        EXPECT_EQ(s.capacity, String::capacityFor(s.length()));
    }
}

TEST_F(StringTest, JustifyPastTheLimitLeavesTheText) {
    String s(" ab");
    // The padding of 32764 and the two kept characters pass the limit, so even the leading blank
    // stays.
    s.justify(0, 32767);
    EXPECT_EQ(Text(s), " ab");
    // Here the padding is 32750, and with "ab" the text reaches the limit of 32752 exactly.
    s.justify(1, static_cast<std::int16_t>(String::MaxLength + 1));  // 32751 columns + "ab" fit
    EXPECT_EQ(s.length(), String::MaxLength);
    EXPECT_EQ(s.lastChar(), 'b');
}

}  // namespace
