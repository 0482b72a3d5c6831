/*
 * Exercises the core of String: construction, copying, growing and shrinking, removal, search, and
 * behaviour when memory or length runs out. Most tests compare the text and also the capacity,
 * because the block is meant to follow the length. The host's record shows how many allocations an
 * operation made, and its failure switches make chosen allocations fail. The fixture then checks
 * that no block is left.
 */
#include "module/strings/string.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "module/strings/string_fixture.h"

namespace {

// A length is rounded up to a multiple of 16 and one byte is added for the terminator, so 16 needs
// 17 and 17 needs 33. The empty text takes the terminator's byte alone.
TEST(StringCapacity, FollowsTheSixteenByteRule) {
    struct Case {
        std::uint16_t length, capacity;
    };
    for (Case c : {Case{0, 1}, {1, 17}, {16, 17}, {17, 33}, {32, 33}, {33, 49}, {32752, 32753}})
        EXPECT_EQ(String::capacityFor(c.length), c.capacity) << c.length;
}

TEST_F(StringTest, ConstructorsAllocateTheFinalBlockOnce) {
    String empty;
    EXPECT_EQ(Text(empty), "");
    EXPECT_EQ(empty.capacity, 1);
    String none('x', 0);
    EXPECT_EQ(Text(none), "");
    EXPECT_EQ(none.capacity, 1);
    String three('x', 3);
    EXPECT_EQ(Text(three), "xxx");
    EXPECT_EQ(three.capacity, 17);

    host.clearRecord();
    // Seventeen characters, one more than the smaller block holds, so a constructor that started
    // small and grew would show up as a second call.
    String word("abcdefghijklmnopq");
    ASSERT_EQ(host.callsTo(80).size(), 1u);
    EXPECT_EQ(host.callsTo(80)[0].text, "33");
    EXPECT_TRUE(host.callsTo(81).empty());
    EXPECT_EQ(Text(word), "abcdefghijklmnopq");
}

TEST_F(StringTest, CopyIsSizedByLengthNotByCapacity) {
    String path("FILE.TXT.WITH.A.LONG.TAIL");
    path.stripExtension();  // shortens in place, the block stays
    ASSERT_EQ(path.capacity, 33);
    String copy(path);
    EXPECT_EQ(Text(copy), "FILE");
    EXPECT_EQ(copy.capacity, 17);
    // Each String frees its own block, so a shared one would be freed twice.
    EXPECT_NE(copy.text, path.text);
}

TEST_F(StringTest, BlockFollowsLengthUpAndDown) {
    String s;
    for (int i = 0; i < 16; ++i) {
        s += static_cast<char>('a' + i);
        EXPECT_EQ(s.capacity, 17) << "after " << i + 1;
    }
    s += 'q';
    EXPECT_EQ(s.capacity, 33);
    // A count of zero removes everything from the position on, here the whole text.
    s.remove(0, 0);
    EXPECT_EQ(Text(s), "");
    EXPECT_EQ(s.capacity, 1);

    String t("abc");
    t.assign("0123456789012345678901234567890123456789");
    EXPECT_EQ(t.capacity, 49);
    t.assign("xyz");
    EXPECT_EQ(Text(t), "xyz");
    EXPECT_EQ(t.capacity, 17);
    t.assign('c');
    EXPECT_EQ(Text(t), "c");
    t.clear();
    EXPECT_EQ(Text(t), "");
    EXPECT_EQ(t.capacity, 1);
}

// Reading stops at the first NUL, so the appended one changes neither the text nor the length.
TEST_F(StringTest, NulAppendedIsStoredThenHidden) {
    String s("ab");
    s += '\0';
    EXPECT_EQ(Text(s), "ab");
    EXPECT_EQ(s.length(), 2);
}

// A count past the end is cut to what is there, and zero means up to the end: "abcdef" from 2
// leaves "ab". The position may equal the length, where there is nothing to remove.
TEST_F(StringTest, Remove) {
    struct Case {
        const char* text;
        std::int16_t pos, count;
        const char* expected;
    };
    for (Case c : {Case{"ab", 0, 4, ""},
                   {"wxyz abc.zip", 0, 4, " abc.zip"},
                   {"abc", 3, 0, "abc"},
                   {"abc", 1, 1, "ac"},
                   {"abcdef", 2, 0, "ab"},
                   {"abc", 4, 1, "abc"},      // beyond the end: unchanged
                   {"abc", -1, 1, "abc"},     // negative position: unchanged
                   {"abc", 1, -1, "abc"}}) {  // negative count: unchanged
        String s(c.text);
        s.remove(c.pos, c.count);
        EXPECT_EQ(Text(s), c.expected) << c.text << " " << c.pos << " " << c.count;
        EXPECT_EQ(s.capacity, String::capacityFor(s.length())) << c.text;
    }
}

TEST_F(StringTest, Find) {
    struct Case {
        const char* text;
        const char* pattern;
        std::uint8_t ignoreCase;
        std::int16_t expected;
    };
    // An empty pattern matches at 0, the first of several matches wins, and -1 means none.
    for (Case c : {Case{"abc", "", 0, 0},
                   {"abc", "abcd", 0, -1},
                   {"a b c", " ", 0, 1},
                   {"xabc", "ABC", 1, 1},
                   {"xabc", "ABC", 0, -1},
                   {"abab", "ab", 0, 0},
                   {"xxab", "ab", 0, 2},
                   {"", "a", 0, -1}}) {
        String s(c.text);
        // Converted to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(s.find(c.pattern, c.ignoreCase), c.expected)
            << c.text << " / " << c.pattern << " / " << int(c.ignoreCase);
    }
}

TEST_F(StringTest, UpperGoesThroughTheHost) {
    String s("abc x1");
    s.upper();
    EXPECT_EQ(Text(s), "ABC X1");
    EXPECT_EQ(host.callsTo(112).size(), 1u);
}

TEST_F(StringTest, SourcesInsideTheOwnBlock) {
    String s("some text");
    s = s;
    EXPECT_EQ(Text(s), "some text");

    // Growing moves the block; the source must not be read from the old one.
    String grow("0123456789");
    // Twenty characters no longer fit the 17-byte block, so this append has to grow it.
    grow.append(grow.text);
    EXPECT_EQ(Text(grow), "01234567890123456789");
    grow += grow;
    EXPECT_EQ(Text(grow), "0123456789012345678901234567890123456789");

    String shrink("0123456789012345678901234567890123456789");
    // The source is the tail of the block that shrinks from 49 bytes to 17, so it must be copied
    // before that part is given up.
    shrink.assign(shrink.text + 30);
    EXPECT_EQ(Text(shrink), "0123456789");
    EXPECT_EQ(shrink.capacity, 17);
}

TEST_F(StringTest, DestructorFreesTextAndOnlyThenTheObject) {
    String* owned = new String("abc");
    ASSERT_NE(owned, nullptr);
    // One block for the object and one for its text: new takes the object from the host heap too.
    EXPECT_EQ(host.blocks(), 2u);
    delete owned;
    EXPECT_EQ(host.blocks(), 0u);

    // Destroyed in place, as the elements of a heap array are: the object's storage stays.
    void* storage = HostMalloc(sizeof(String));
    String* inPlace = new (storage) String("abc");
    EXPECT_EQ(host.blocks(), 2u);
    // Only the text block goes; the storage is still counted and has to be freed by hand.
    inPlace->~String();
    EXPECT_EQ(host.blocks(), 1u);
    HostFree(storage);
}

TEST_F(StringTest, FailedObjectAllocationBuildsNothing) {
    host.clearRecord();
    host.failAllocation(1);
    // The constructor must not run on a null object, so new gives back null and the String is
    // never built.
    String* s = new String("abc");
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(host.callsTo(80).size(), 1u);  // no text block was asked for
}

TEST_F(StringTest, FailedTextBlockLeavesAnEmptySafeString) {
    host.failAllocation(1);
    String s("abc");
    // Capacity 0 marks a String without a block of its own, unlike the 1 of an ordinary empty
    // text; text must still point at a readable terminator.
    EXPECT_EQ(s.capacity, 0);
    ASSERT_NE(s.text, nullptr);
    EXPECT_EQ(Text(s), "");

    // From here no block can be had, so each edit must cope with the missing one and leave the
    // text empty.
    host.failAllAllocations = true;
    s.upper();
    s.lower();
    s.trim();
    s.stripExtension();
    s.stripFileName();
    // NUL is the one character an empty text holds, so removing it must not disturb the
    // terminator.
    s.removeLast('\0');
    s.removeFirst('\0');
    s.clear();
    s += 'x';
    s += "yz";
    s.assign("abc");
    s.insert(0, "q");
    EXPECT_EQ(Text(s), "");
    EXPECT_EQ(s.lastChar(), '\0');
    String copy(s);
    EXPECT_EQ(Text(copy), "");
    host.failAllAllocations = false;

    // Once the host has memory again, the String works as any other.
    s += "back";
    EXPECT_EQ(Text(s), "back");
    EXPECT_EQ(s.capacity, 17);
}

TEST_F(StringTest, FailedGrowthKeepsTheText) {
    String s("abc");
    host.failAllocation(1);
    // The 26 characters would need 33 bytes; when that block is refused, nothing of the new text
    // may be added.
    s.append("defghijklmnopqrstuvwxyz");
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(s.capacity, 17);
}

TEST_F(StringTest, NeverPassesTheLengthLimit) {
    String full('x', static_cast<std::int16_t>(String::MaxLength));
    ASSERT_EQ(full.length(), String::MaxLength);
    EXPECT_EQ(full.capacity, 32753);
    full += 'y';
    full += "y";
    full.append(String("y"));
    EXPECT_EQ(full.length(), String::MaxLength);
    EXPECT_EQ(full.lastChar(), 'x');
    // One past the limit is refused and the existing block stays as it was.
    EXPECT_FALSE(full.resize(String::MaxLength + 1));
    EXPECT_EQ(full.capacity, 32753);

    std::string tooLong(String::MaxLength + 1, 'z');
    full.assign(tooLong.c_str());
    EXPECT_EQ(full.length(), String::MaxLength);
    EXPECT_EQ(full.text[0], 'x');

    // Too long a source gives a proper empty String with a block of one byte, not the capacity 0
    // of a failed allocation.
    String fromTooLong(tooLong.c_str());
    EXPECT_EQ(Text(fromTooLong), "");
    EXPECT_EQ(fromTooLong.capacity, 1);
    String repeatedTooOften('z', static_cast<std::int16_t>(String::MaxLength + 1));
    EXPECT_EQ(Text(repeatedTooOften), "");

    String half('h', 20000);
    half += half;  // 40000 would pass the limit
    EXPECT_EQ(half.length(), 20000);
}

}  // namespace
