// Every editing operation, with each of its allocations failing in turn: the text is either the
// finished result or the text as it was, never a part of one, and no block is lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "module/strings/crc.h"
#include "module/strings/string_fixture.h"

namespace {

// The edit runs once to be counted and then once per allocation, each time on a new String holding
// text, so run must make the same allocations on every call.
struct Edit {
    const char* name;
    const char* text;
    std::function<void(String&)> run;
};

// Where length matters, the texts cross a block size: "append number" goes from 15 to 18
// characters, so its block must grow from 17 to 33 bytes, and "remove most" drops from 40 to 10,
// from 49 bytes to 17.
const Edit Edits[] = {
    {"assign", "abc", [](String& s) { s.assign("a text long enough to move"); }},
    {"append", "abc", [](String& s) { s += "a text long enough to move"; }},
    {"append own text", "0123456789", [](String& s) { s += s; }},
    {"self assign", "abc", [](String& s) { s = s; }},
    {"assign number", "a text longer than sixteen",
     [](String& s) { s = std::int32_t{-2147483647}; }},
    {"append number", "abcdefghijklmno", [](String& s) { s += std::int32_t{123}; }},
    {"remove", "wxyz abc.zip and more", [](String& s) { s.remove(0, 4); }},
    {"remove most", "0123456789012345678901234567890123456789", [](String& s) { s.remove(0, 30); }},
    {"insert", "ab", [](String& s) { s.insert(5, "xy and more than sixteen"); }},
    {"removeFirst", "xyz", [](String& s) { s.removeFirst('x'); }},
    {"replace", "banana banana banana", [](String& s) { s.replace("a", "xy", 0, 0); }},
    {"justify", " ab ", [](String& s) { s.justify(2, 40); }},
    {"join", "old", [](String& s) { s.join("C:\\BBS\\", "FileReq.Log", ".bak"); }},
    {"changeExtension", "FILE.TXT", [](String& s) { s.changeExtension("LONGER.EXTENSION"); }},
    {"rebaseDirectory", "C:\\OLD\\SUB", [](String& s) { s.rebaseDirectory("D:\\NEW\\PLACE\\"); }},
    {"shortenPath", "C:\\AAA\\BB\\CC\\FILE.TXT", [](String& s) { s.shortenPath(19); }},
    {"stripDirectory", "C:\\DIR\\FILE.TXT", [](String& s) { s.stripDirectory(); }},
};

// A first run without failures gives the expected text and the number of allocations; the later
// runs repeat the edit with allocation 1, 2 and so on failing.
TEST_F(StringTest, FailedAllocationsLeaveTheWholeTextOrTheResult) {
    for (const Edit& edit : Edits) {
        std::string expected;
        std::size_t allocations;
        {
            String s(edit.text);
            // Cleared after the String is built, so its own first block is not counted as part of
            // the edit.
            host.clearRecord();
            edit.run(s);
            expected = s.text;
            allocations = host.callsTo(80).size() + host.callsTo(81).size();
        }
        // With no allocation counted the loop below would not run, and the edit would pass
        // untested.
        ASSERT_GT(allocations, 0u) << edit.name;
        for (int n = 1; n <= static_cast<int>(allocations); ++n) {
            String s(edit.text);
            // Set after construction, so that n counts from the edit's first allocation.
            host.failAllocation(n);
            edit.run(s);
            host.failAllocation(0);
            std::string got = s.text;
            EXPECT_TRUE(got == expected || got == edit.text)
                << edit.name << ", allocation " << n << " failing: \"" << got << "\"";
            // Only a lower bound, since a block may stay larger than its text needs.
            EXPECT_GE(s.capacity, s.length() + 1) << edit.name << " " << n;
        }
        // Checked per edit, when the Strings above are gone, so a lost block is reported under the
        // edit that lost it.
        EXPECT_EQ(host.blocks(), 0u) << edit.name;
    }
}

TEST_F(StringTest, FailedAllocationsGiveWholeResultsOrEmptyOnes) {
    using Build = std::function<String()>;
    struct Case {
        const char* name;
        Build build;
    };
    // Both operands outlive all the cases, which use them by reference; they are checked after
    // each case because a failed build must not touch them.
    String a("C:\\BBS\\");
    String b("FileReq.Log");
    const Case cases[] = {
        {"String + String", [&] { return a + b; }},
        {"String + text", [&] { return a + "FileReq.Log"; }},
        {"text + String", [&] { return "C:\\BBS\\" + b; }},
        {"joining constructor", [] { return String("C:\\BBS\\", "FileReq.Log", nullptr); }},
        {"substring", [&] { return b.substring(0, 7); }},
    };
    for (const Case& c : cases) {
        host.clearRecord();
        std::string expected = c.build().text;
        int allocations = static_cast<int>(host.callsTo(80).size() + host.callsTo(81).size());
        for (int n = 1; n <= allocations; ++n) {
            host.failAllocation(n);
            String result = c.build();
            host.failAllocation(0);
            std::string got = result.text;
            // A build has only its result to report failure with, so half a path such as
            // "C:\\BBS\\" alone must not come out.
            EXPECT_TRUE(got == expected || got.empty()) << c.name << " " << n << ": " << got;
        }
        EXPECT_EQ(Text(a), "C:\\BBS\\");
        EXPECT_EQ(Text(b), "FileReq.Log");
    }
}

}  // namespace
