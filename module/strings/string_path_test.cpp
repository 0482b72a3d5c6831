/*
 * Checks how paths are joined, cut, extended, moved under another directory and shortened. Tables
 * pair a starting text with the text expected after one edit, each on a new String. Separate tests
 * cover the block size after cuts in place and the edits that would pass the length limit, which
 * must leave the old text whole.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "module/strings/string_fixture.h"

namespace {

TEST_F(StringTest, JoiningConstructorAddsNoSeparator) {
    String log("C:\\BBS\\", "FileReq.Log", nullptr);
    EXPECT_EQ(Text(log), "C:\\BBS\\FileReq.Log");
    EXPECT_EQ(log.capacity, String::capacityFor(log.length()));
    EXPECT_EQ(Text(String("C:\\BBS", "FileReq.Log", nullptr)), "C:\\BBSFileReq.Log");
    // A null part is skipped even between two others; it does not end the list.
    EXPECT_EQ(Text(String("a", nullptr, "c")), "ac");
    EXPECT_EQ(Text(String("a", "b", "c")), "abc");
}

TEST_F(StringTest, JoinReplacesTheText) {
    String s("old");
    // Three null parts still make a valid whole, the empty text, so the old text is replaced and
    // not kept.
    s.join(nullptr, nullptr, nullptr);
    EXPECT_EQ(Text(s), "");
    EXPECT_EQ(s.capacity, 1);
    s.join("C:\\", "DIR\\");
    EXPECT_EQ(Text(s), "C:\\DIR\\");
    s.join(nullptr, "x");
    EXPECT_EQ(Text(s), "x");
    s.join("one");
    EXPECT_EQ(Text(s), "one");
    s.join(nullptr);
    EXPECT_EQ(Text(s), "");
}

// Two parts of 20000 characters add up to 40000, past the limit of 32752. The lengths are summed
// before anything is built, so join leaves "kept" alone, while the constructor, which starts out
// empty, stays empty.
TEST_F(StringTest, JoinsPastTheLimit) {
    std::string big(20000, 'b');
    String s("kept");
    s.join(big.c_str(), big.c_str());
    EXPECT_EQ(Text(s), "kept");
    s.join("C:\\", big.c_str(), big.c_str());
    EXPECT_EQ(Text(s), "kept");
    String built("C:\\", big.c_str(), big.c_str());
    EXPECT_EQ(Text(built), "");  // never a shorter path than asked for
}

TEST_F(StringTest, PathEdits) {
    using Edit = std::function<void(String&)>;
    struct Case {
        const char* name;
        Edit edit;
        const char* text;
        const char* expected;
    };
    Edit stripDirectory = [](String& s) { s.stripDirectory(); };
    Edit stripFileName = [](String& s) { s.stripFileName(); };
    Edit stripExtension = [](String& s) { s.stripExtension(); };
    Edit addBackslash = [](String& s) { s.addBackslash(); };
    Edit toBak = [](String& s) { s.changeExtension("BAK"); };
    Edit rebase = [](String& s) { s.rebaseDirectory("D:\\NEW\\"); };
    // The first dot counts wherever it stands, so "C:\\V1.0\\FILE.TXT" is cut inside its directory
    // and "A.B.C" becomes "A.BAK". A path ending in a separator has an empty last name:
    // stripDirectory leaves nothing, and rebaseDirectory gives the base without a second
    // backslash.
    const Case cases[] = {
        {"stripDirectory", stripDirectory, "C:\\DIR\\FILE.TXT", "FILE.TXT"},
        {"stripDirectory", stripDirectory, "a/b", "b"},
        {"stripDirectory", stripDirectory, "FILE.TXT", "FILE.TXT"},
        {"stripDirectory", stripDirectory, "C:\\DIR\\", ""},
        {"stripDirectory", stripDirectory, "", ""},
        {"stripFileName", stripFileName, "C:\\DIR\\FILE.TXT", "C:\\DIR\\"},
        {"stripFileName", stripFileName, "C:\\DIR/FILE.TXT", "C:\\DIR/"},
        {"stripFileName", stripFileName, "FILE.TXT", "FILE.TXT"},
        {"stripFileName", stripFileName, "C:\\DIR\\", "C:\\DIR\\"},
        {"stripExtension", stripExtension, "C:\\V1.0\\FILE.TXT", "C:\\V1"},
        {"stripExtension", stripExtension, "FILE", "FILE"},
        {"changeExtension", toBak, "FILE.TXT", "FILE.BAK"},
        {"changeExtension", toBak, "FILE", "FILE.BAK"},
        {"changeExtension", toBak, "A.B.C", "A.BAK"},
        {"addBackslash", addBackslash, "C:\\DIR", "C:\\DIR\\"},
        {"addBackslash", addBackslash, "C:\\DIR\\", "C:\\DIR\\"},
        {"addBackslash", addBackslash, "C:/DIR/", "C:/DIR/\\"},
        {"addBackslash", addBackslash, "", ""},  // never looks before the first character
        {"rebaseDirectory", rebase, "C:\\OLD\\SUB", "D:\\NEW\\SUB\\"},
        {"rebaseDirectory", rebase, "SUB", "D:\\NEW\\SUB\\"},
        {"rebaseDirectory", rebase, "C:\\OLD\\", "D:\\NEW\\"},
    };
    for (const Case& c : cases) {
        String s(c.text);
        c.edit(s);
        EXPECT_EQ(Text(s), c.expected) << c.name << " on " << c.text;
    }
}

// Both cuts only write a terminator into the text and never resize, so the block for the first 28
// characters remains.
TEST_F(StringTest, InPlaceCutsKeepTheBlock) {
    String s("C:\\LONGER\\DIRECTORY\\FILE.TXT");
    s.stripFileName();
    EXPECT_EQ(s.capacity, 33);
    s.stripExtension();
    EXPECT_EQ(s.capacity, 33);
}

// The marker goes in after the first backslash, then whole directories are dropped behind it until
// the path fits. "C:\\AAA\\BB\\CC\\FILE.TXT" grows from 21 to 25 characters, then falls to 21
// without "AAA\\" and to 18 without "BB\\", which is within 19. The last part is never dropped, so
// a result may be longer than asked, and even longer than the original: "NAME.TXT" has no
// backslash and gets the marker in front.
TEST_F(StringTest, ShortenPath) {
    struct Case {
        const char* text;
        std::int16_t maxLength;
        const char* expected;
    };
    for (Case c : {Case{"C:\\A\\B\\FILE.TXT", 12, "C:\\...\\FILE.TXT"},
                   {"C:\\A\\B\\FILE.TXT", 15, "C:\\A\\B\\FILE.TXT"},
                   {"C:\\AAA\\BB\\CC\\FILE.TXT", 19, "C:\\...\\CC\\FILE.TXT"},
                   {"NAME.TXT", 4, "...\\NAME.TXT"},
                   {"C:\\FILE.TXT", 5, "C:\\...\\FILE.TXT"},
                   {"C:\\A\\", 2, "C:\\...\\"},
                   {"", -1, "...\\"}}) {
        String s(c.text);
        s.shortenPath(c.maxLength);
        EXPECT_EQ(Text(s), c.expected) << c.text << " " << c.maxLength;
        EXPECT_EQ(s.capacity, String::capacityFor(s.length()));
    }
}

TEST_F(StringTest, PathEditsPastTheLimitLeaveTheText) {
    // At 32750 characters there is room for two more. The new extension needs four with its dot,
    // the base three and the marker four, so each edit is refused.
    String name('n', static_cast<std::int16_t>(String::MaxLength - 2));
    name.changeExtension("TXT");
    EXPECT_EQ(name.length(), String::MaxLength - 2);
    name.rebaseDirectory("C:\\");
    EXPECT_EQ(name.length(), String::MaxLength - 2);
    EXPECT_EQ(name.text[0], 'n');
    name.shortenPath(10);  // no room for the marker
    EXPECT_EQ(name.length(), String::MaxLength - 2);
    String full('x', static_cast<std::int16_t>(String::MaxLength));
    full.addBackslash();
    EXPECT_EQ(full.lastChar(), 'x');
}

}  // namespace
