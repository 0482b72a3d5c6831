#include "host/base/dos_text.h"

#include <gtest/gtest.h>

#include <string>

namespace doorhost {
namespace {

TEST(DosText, LinesEndAtLfWithOrWithoutCrAndTheTextAtZ) {
    struct Case {
        std::string text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"A\r\nB\nC", {"A", "B", "C"}},
        {"A\r\n\r\n\nB\r\n", {"A", "", "", "B"}},
        {"A\r\r\n", {"A\r"}},  // only the CR of a CR LF goes
        {"A\rB\n", {"A\rB"}},
        {"A\r\n\x1A"
         "B\r\n",
         {"A"}},
        {"\x1A", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DosTextLines(c.text), c.lines) << c.text;
}

TEST(DosText, TrimmingAndWords) {
    EXPECT_EQ(TrimBlanks(" \t A B \t"), "A B");
    EXPECT_EQ(TrimBlanks("A\r"), "A\r");
    EXPECT_EQ(TrimLine(" \tA B \r \r"), "A B");
    EXPECT_EQ(TrimLine("\rA"), "\rA");
    EXPECT_EQ(TrimLine(" \r\t "), "");
    EXPECT_EQ(Words("  A\tB  C "), (std::vector<std::string_view>{"A", "B", "C"}));
    EXPECT_TRUE(Words(" \t ").empty());
}

}  // namespace
}  // namespace doorhost
