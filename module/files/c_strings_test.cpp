#include "module/files/c_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/test_host.h"

namespace {

struct Edit {
    void (*edit)(char*);
    const char* name;
    const char* before;
    const char* after;
};

TEST(CStrings, EditsInPlace) {
    testhost::TestHost host;
    const Edit edits[] = {
        {StripNewline, "StripNewline", "line\r\n", "line\r"},
        {StripNewline, "StripNewline", "line", "line"},
        {StripNewline, "StripNewline", "", ""},
        {StripNewline, "StripNewline", "two\n\n", "two\n"},
        {TrimLeft, "TrimLeft", "\t \nword ", "word "},
        {TrimLeft, "TrimLeft", "   ", ""},
        {TrimLeft, "TrimLeft", "\rword", "\rword"},
        {TrimRight, "TrimRight", "  word \t\n", "  word"},
        {TrimRight, "TrimRight", "    ", ""},
        {TrimRight, "TrimRight", "", ""},
        {Trim, "Trim", "\r word \r", "\r word \r"},
        {Trim, "Trim", " \tword\n ", "word"},
        {AddBackslash, "AddBackslash", "C:", "C:\\"},
        {AddBackslash, "AddBackslash", "C:\\FILES\\  \n", "C:\\FILES\\"},
        {AddBackslash, "AddBackslash", "C:\\FILES \t\n", "C:\\FILES\\"},
        {AddBackslash, "AddBackslash", " \n", ""},
    };
    for (const Edit& e : edits) {
        char text[64] = {};
        std::size_t length = std::strlen(e.before);
        ASSERT_LT(length, sizeof text) << e.name;
        std::memcpy(text, e.before, length + 1);
        e.edit(text);
        EXPECT_STREQ(text, e.after) << e.name << "(\"" << testhost::Escape(e.before) << "\")";
    }
}

TEST(CStrings, TrimLeftWritesNothingWhenThereIsNothingToTrim) {
    testhost::TestHost host;
    char text[8] = "word\0xy";
    TrimLeft(text);
    EXPECT_EQ(std::string(text, 7), std::string("word\0xy", 7));
}

TEST(CStrings, LengthPrefixedRoundTrip) {
    testhost::TestHost host;
    char text[8] = "abc";
    text[4] = 'z';
    ToLengthPrefixed(text);
    EXPECT_EQ(std::string(text, 5), std::string("\x03"
                                                "abcz",
                                                5));  // nothing after the text
    FromLengthPrefixed(text);
    EXPECT_STREQ(text, "abc");
    char empty[4] = {0, 'q', 'q', 'q'};
    FromLengthPrefixed(empty);
    EXPECT_STREQ(empty, "");
    std::string longer(300, 'x');
    ToLengthPrefixed(longer.data());
    EXPECT_EQ(static_cast<unsigned char>(longer[0]), 300 % 256);
}

}  // namespace
