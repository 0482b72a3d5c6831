/*
 * Pins down the exact contents of both character sets and the colour-code count at its edges, such
 * as empty text and codes side by side.
 */
#include "module/strings/char_sets.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_host.h"

namespace {

TEST(CharSets, HoldExactlyTheirCharacters) {
    EXPECT_EQ(std::string(WhitespaceSet), " \n\t");  // no carriage return
    EXPECT_EQ(std::string(ColourCodeSet),
              "\x01\x02\x03\x04\x05\x06\x07\x11\x12\x13\x14\x15\x16\x17");
}

TEST(CharSets, CountColourCodes) {
    testhost::TestHost host;
    struct Case {
        const char* text;
        std::uint16_t expected;
    };
    // The first literal is split after \x01 because a hex escape takes in every hex digit that
    // follows, the 'a' included.
    for (Case c : {Case{"", 0},
                   {"plain text", 0},
                   {"\x01"
                    "a\x17",
                    2},
                   {"\x01\x01\x01", 3},
                   {"\x08\x10\x18\x00\x07", 0},  // neighbours of the ranges; stops at NUL
                   {"\x07\x11", 2}})
        EXPECT_EQ(CountColourCodes(c.text), c.expected) << testhost::Escape(c.text);
}

}  // namespace
