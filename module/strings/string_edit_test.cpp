/*
 * Runs the editing methods over tables of small cases and then at the length limit. Besides the
 * text, many cases check that the capacity is exactly what the 16-byte rule gives for the new
 * length, so an edit that leaves its block too large or too small fails even when the characters
 * are right.
 */
#include <gtest/gtest.h>

#include <string>

#include "module/strings/string_fixture.h"

namespace {

TEST_F(StringTest, CaseThroughCharacterServices) {
    String s("MiXeD \xC4");
    host.clearRecord();
    s.lower();
    EXPECT_EQ(Text(s), "mixed \xC4");
    auto calls = host.callsTo(51);
    // One call for each of the seven characters, the blank included; lower does not pick out
    // letters itself.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls.back().text, "-60");  // 0xC4 goes to the host sign-extended

    String words("hello wORLD-foo 9lives");
    words.capitalizeWords();
    EXPECT_EQ(Text(words), "Hello World-Foo 9lives");
    // The text has 22 characters, which round up to 32 plus the terminator.
    EXPECT_EQ(words.capacity, 33);
}

TEST_F(StringTest, Insert) {
    struct Case {
        const char* text;
        std::int16_t pos;
        const char* source;
        const char* expected;
    };
    for (Case c : {Case{"ab", 5, "xy", "ab   xy"},
                   {"ab", 0, "xy", "xyab"},
                   {"ab", 1, "xy", "axyb"},
                   {"ab", 2, "xy", "abxy"},
                   {"", 0, "", ""},
                   {"ab", 1, "", "ab"},
                   {"ab", -1, "xy", "ab"}}) {  // a negative position is left alone
        String s(c.text);
        s.insert(c.pos, c.source);
        EXPECT_EQ(Text(s), c.expected) << c.text << " " << c.pos;
        EXPECT_EQ(s.capacity, String::capacityFor(s.length()));
    }
}

TEST_F(StringTest, InsertPastTheLimitLeavesTheText) {
    // 32750 characters and 3 more make 32753, one too many, so the insertion is refused as a
    // whole.
    String s('x', static_cast<std::int16_t>(String::MaxLength - 2));
    s.insert(0, "abc");
    EXPECT_EQ(s.length(), String::MaxLength - 2);
    EXPECT_EQ(s.text[0], 'x');
    String shortOne("ab");
    // Position 32767 would need 32765 spaces after "ab", and with the "c" that comes to 32768
    // characters.
    shortOne.insert(32767, "c");  // would pad past the limit
    EXPECT_EQ(Text(shortOne), "ab");
    // This one just fits: 2 characters, 32749 spaces and the "c" make 32752, which is MaxLength
    // itself.
    shortOne.insert(static_cast<std::int16_t>(String::MaxLength - 1), "c");
    EXPECT_EQ(shortOne.length(), String::MaxLength);
    EXPECT_EQ(shortOne.lastChar(), 'c');
}

TEST_F(StringTest, Substring) {
    struct Case {
        std::int16_t start, count;
        const char* expected;
    };
    // A count of -1 puts the end before the start and gives nothing. The last case adds up to
    // 65534, which would overflow 16 bits, so it shows that the end is worked out in a wider type.
    for (Case c : {Case{2, 0, "cdef"},
                   {1, 2, "bc"},
                   {6, 0, ""},
                   {0, 0, "abcdef"},
                   {4, 10, "ef"},  // past the end: what is there
                   {-2, 4, "ab"},  // before the start: what is there
                   {-2, 0, "abcdef"},
                   {9, 0, ""},
                   {2, -1, ""},
                   {32767, 32767, ""}}) {
        String s("abcdef");
        String part = s.substring(c.start, c.count);
        EXPECT_EQ(Text(part), c.expected) << c.start << " " << c.count;
        EXPECT_EQ(part.capacity, String::capacityFor(part.length()));
        EXPECT_EQ(Text(s), "abcdef");
    }
}

TEST_F(StringTest, FirstAndLastCharacters) {
    struct Case {
        const char* text;
        bool last;
        char c;
        const char* expected;
    };
    // A NUL argument drops whatever character is there, while another one drops it only on a
    // match. Empty texts have to come through both without a read before or past the text.
    for (Case c : {Case{"", true, '\0', ""},
                   {"", false, '\0', ""},
                   {"", false, 'x', ""},
                   {"abc", true, '\0', "ab"},
                   {"abc", true, 'c', "ab"},
                   {"abc", true, 'b', "abc"},
                   {"abc", false, '\0', "bc"},
                   {"yx", false, 'x', "yx"},
                   {"xy", false, 'x', "y"},
                   {"x", false, 'x', ""}}) {
        String s(c.text);
        if (c.last)
            s.removeLast(c.c);
        else
            s.removeFirst(c.c);
        EXPECT_EQ(Text(s), c.expected) << c.text << (c.last ? " last " : " first ") << c.c;
        EXPECT_EQ(s.capacity, String::capacityFor(s.length())) << c.text;
    }
    EXPECT_EQ(String().lastChar(), '\0');
    EXPECT_EQ(String("ab").lastChar(), 'b');

    // Seventeen characters take 33 bytes and sixteen take 17, so dropping one has to shrink the
    // block.
    String seventeen("abcdefghijklmnopq");
    seventeen.removeLast('\0');
    EXPECT_EQ(seventeen.capacity, 17);
}

TEST_F(StringTest, Replace) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        std::uint8_t ignoreCase;
        std::int16_t maxCount;
        const char* expected;
        std::int16_t replaced;
    };
    // In "aaa" the match at 0 uses up two characters and leaves too few for another, so the last
    // "a" is carried over and the result is "ba". Replacing the whole text checks that an empty
    // result also gets the smallest block.
    for (Case c : {Case{"banana", "a", "xy", 0, 0, "bxynxynxy", 3},
                   {"banana", "a", "xy", 0, 1, "bxynana", 1},
                   {"banana", "a", "xy", 0, 2, "bxynxyna", 2},
                   {"ab", "abc", "x", 0, 0, "ab", 0},
                   {"aaa", "aa", "b", 0, 0, "ba", 1},
                   {"aaaa", "aa", "a", 0, 0, "aa", 2},  // never looks into what it put in
                   {"BaNaNa", "na", "", 1, 0, "Ba", 2},
                   {"BaNaNa", "na", "", 0, 0, "BaNaNa", 0},
                   {"abc", "abc", "", 0, 0, "", 1},
                   {"abc", "", "x", 0, 0, "abc", 0}}) {  // an empty pattern replaces nothing
        String s(c.text);
        EXPECT_EQ(s.replace(c.pattern, c.replacement, c.ignoreCase, c.maxCount), c.replaced)
            << c.text << " " << c.pattern;
        EXPECT_EQ(Text(s), c.expected) << c.text << " " << c.pattern;
        EXPECT_EQ(s.capacity, String::capacityFor(s.length()));
    }
}

TEST_F(StringTest, ReplacePastTheLimitLeavesTheText) {
    // Doubling 20000 characters would need 40000. The result is full after 16376 replacements, and
    // the next one fails. The call then has to report 0, and the search for "x" shows that no part
    // of the unfinished result reached the text.
    String s('a', 20000);
    EXPECT_EQ(s.replace("a", "xy", 0, 0), 0);
    EXPECT_EQ(s.length(), 20000);
    EXPECT_EQ(s.find("x", 0), -1);
}

}  // namespace
