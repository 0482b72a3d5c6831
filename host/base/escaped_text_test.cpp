#include "host/base/escaped_text.h"

#include <gtest/gtest.h>

namespace doorhost {
namespace {

TEST(EscapedText, OnlyPrintableUtf8GoesThrough) {
    struct Case {
        std::string text, escaped;
    };
    const Case cases[] = {
        {"rules.txt", "rules.txt"},
        {"\x1b[2J\t\r\n\x7f", "\\x1B[2J\\x09\\x0D\\x0A\\x7F"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81"},
        // C1 controls, as UTF-8 and as lone bytes: CSI to an xterm either way
        {"X\xC2\x9B"
         "2J",
         "X\\xC2\\x9B2J"},
        {"\x9B"
         "31mZ",
         "\\x9B31mZ"},
        {"\xC2\xA0", "\xC2\xA0"},
        // not UTF-8: a CP437 byte, a cut sequence, an overlong form, a surrogate, past U+10FFFF
        {"\xE9t\xE9", "\\xE9t\\xE9"},
        {"a\xE2\x82", "a\\xE2\\x82"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapedText(c.text), c.escaped) << c.text;
}

// Quoted whole up to the width; longer, cut there (never inside a UTF-8 sequence) with the length.
TEST(QuotedValue, CutToTheWidthWithItsLength) {
    EXPECT_EQ(QuotedValue(std::string(40, 'a')), "\"" + std::string(40, 'a') + "\"");
    EXPECT_EQ(QuotedValue(std::string(41, 'a')),
              "\"" + std::string(40, 'a') + "\xE2\x80\xA6\" (41 characters)");
    EXPECT_EQ(QuotedValue(std::string(39, 'a') + "\xC3\xA9zz"),
              "\"" + std::string(39, 'a') + "\xE2\x80\xA6\" (43 characters)");
    EXPECT_EQ(QuotedValue("\x1b[2J\xFF", 3), "\"\\x1B[2\xE2\x80\xA6\" (5 characters)");
}

}  // namespace
}  // namespace doorhost
