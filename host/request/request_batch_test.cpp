/*
 * Checks what PlanBatch and FitToTime make of request lists, using real files and links in a
 * temporary directory. The fixture builds two areas and a magic name afresh for each test. Tables
 * of cases then run a list through PlanBatch and compare the words made from each line, or the
 * ledger row of the last one, together with the files planned. Further tests cover an unreadable
 * file, how often an area is listed, and the limits that time sets.
 */
#include "host/request/request_batch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "host/request/request_words.h"
#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// Letters match in either case, "?" needs exactly one character, and a name that begins with a dot
// is matched only by a pattern that begins with one.
TEST(WildcardMatch, CaseStarAndQuestionMark) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // Five stars against 5000 letters with no x among them: a matcher that tried every way to
    // split the name between the stars would practically never finish. The string is declared
    // before the table because a case keeps a pointer into it.
    const std::string longName(5000, 'a');
    const Case cases[] = {
        {"RULES.TXT", "rules.txt", true},
        {"*.TXT", "newuser.txt", true},
        {"*.TXT", "crc32.c", false},
        {"R?LES.*", "Rules.txt", true},
        {"*", ".hidden", false},
        {".*", ".hidden", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"?", "", false},
        {"*****x", longName.c_str(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern;
}

// The words of every line, area lines included, so a list of three lines that are handled gives
// three entries.
std::vector<std::string> Results(const BatchPlan& plan) {
    std::vector<std::string> results;
    for (const RequestOutcome& line : plan.lines) results.push_back(ResultWords(line));
    return results;
}

// Names as the files are spelled on disk, not as they were asked for, in the order they would be
// sent.
std::vector<std::string> Names(const BatchPlan& plan) {
    std::vector<std::string> names;
    for (const OutgoingFile& file : plan.files) names.push_back(file.name);
    return names;
}

// The four regular files a lookup can send have 10, 20, 30 and 40 bytes, so a byte count in an
// expected result tells which of them it came from: "2 files, 50 bytes" can only be Rules.txt and
// rules.txt here.
class RequestBatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both areas hold a rules.txt, differing in case, so a name can be found twice when no
        // area is selected.
        fs::path docs = temp.path() / "docs", utils = temp.path() / "utils";
        fs::create_directories(docs / "sub");
        fs::create_directories(utils);
        std::ofstream(docs / "Rules.txt") << std::string(10, 'r');
        std::ofstream(docs / "newuser.txt") << std::string(20, 'n');
        std::ofstream(docs / ".hidden") << "h";
        std::ofstream(utils / "crc32.c") << std::string(30, 'c');
        std::ofstream(utils / "rules.txt") << std::string(40, 'u');
        std::ofstream(temp.path() / "secret.txt") << "s";
        // A relative link is resolved from the directory it stands in, so this one leads out of
        // docs to the file beside it.
        fs::create_symlink("../secret.txt", docs / "link_out");
        // Leads to a file in the same area, so it is allowed, and it is the same file as Rules.txt
        // for the duplicate test.
        fs::create_symlink("Rules.txt", docs / "link_in");
        // Beside the area, under a name the area's own begins: no less outside it.
        fs::create_directories(temp.path() / "docs-private");
        std::ofstream(temp.path() / "docs-private" / "x") << "p";
        fs::create_symlink("../docs-private/x", docs / "link_beside");
        std::ofstream(temp.path() / "all.txt") << "the list";
        // DOCS comes before UTILS, and results that search both expect the files in that order.
        // The one magic name is given by a path outside either area.
        areas = std::make_unique<FileAreas>(
            std::vector<FileArea>{{"DOCS", docs, "Guides"}, {"UTILS", utils, ""}}, ReadDirectory,
            std::vector<MagicName>{{"ALLFILES", temp.path() / "all.txt", "", ""}});
    }
    // Declared before areas and so destroyed after it: the directory is still there as long as the
    // areas are.
    TempDir temp;
    std::unique_ptr<FileAreas> areas;
};

// Each list, line by line, and the files that go out.
TEST_F(RequestBatchTest, LooksUpEachLineInTheSelectedAreaOrInAll) {
    struct Case {
        std::string list;
        Limits limits;
        std::vector<std::string> results;
        std::vector<std::string> files;
    };
    Limits small;
    small.files = 1;
    Limits fewBytes;
    // Too little for newuser.txt with 20 bytes but enough for Rules.txt with 10, which shows that
    // a refused file does not end the batch.
    fewBytes.bytes = 15;
    Limits exactBytes;
    // Exactly the 10 + 20 bytes of the two text files in DOCS: reaching a limit is allowed, only
    // passing it is not.
    exactBytes.bytes = 30;
    Limits oneMatch;
    oneMatch.matchesPerLine = 1;
    Limits oneLine;
    oneLine.requestLines = 1;
    Limits twoLines;
    // Two lines are handled, the area line being one of them; blank lines between do not count.
    // The list that uses it has three more, so the first is named and 2 are told as after it.
    twoLines.requestLines = 2;
    // A name of 30000 letters must come back as 37 of them and "...", 40 characters in all. A case
    // below has exactly 40 and stays whole.
    const std::string longArea = "[" + std::string(30000, 'A') + "]\nx\n";
    // Some cases rest on details of the text: control characters in an area name are shown as "?",
    // and a \x1A ends the list, so the rules.txt behind it gives no result. A file refused for its
    // size and named again is refused again, not called a duplicate.
    const Case cases[] = {
        {"RULES.TXT\r\n", {}, {"2 files, 50 bytes"}, {"Rules.txt", "rules.txt"}},
        {"[docs]\nrules.txt", {}, {"area DOCS: Guides", "found, 10 bytes"}, {"Rules.txt"}},
        {"[DOCS]\n*.TXT\n",
         {},
         {"area DOCS: Guides", "2 files, 30 bytes"},
         {"Rules.txt", "newuser.txt"}},
        {"[DOCS]\nLINK_OUT\nsub\nlink_beside\n",
         {},
         {"area DOCS: Guides", "refused: a link out of its area", "refused: not a regular file",
          "refused: a link out of its area"},
         {}},
        {"[DOCS]\nrules.txt\nlink_in\n  RULES.TXT  \n",
         {},
         {"area DOCS: Guides", "found, 10 bytes", "already requested", "already requested"},
         {"Rules.txt"}},
        {"[NOPE]\nrules.txt\n[ utils ]\ncrc32.c\n",
         {},
         {"unknown area: the lines under it are not looked up", "not looked up: unknown area NOPE",
          "area UTILS", "found, 30 bytes"},
         {"crc32.c"}},
        {"[]\nrules.txt\n[ ]\ncrc32.c\n",
         {},
         {"unknown area: the lines under it are not looked up", "not looked up: unknown area []",
          "unknown area: the lines under it are not looked up", "not looked up: unknown area []"},
         {}},
        {longArea,
         {},
         {"unknown area: the lines under it are not looked up",
          "not looked up: unknown area " + std::string(37, 'A') + "..."},
         {}},
        {"[" + std::string(40, 'B') + "]\nx\n[A\x1b[2J\tb]\nx\n",
         {},
         {"unknown area: the lines under it are not looked up",
          "not looked up: unknown area " + std::string(40, 'B'),
          "unknown area: the lines under it are not looked up",
          "not looked up: unknown area A?[2J?b"},
         {}},
        {"[DOCS]\n.hidden\n.*\n.HIDDEN\n",
         {},
         {"area DOCS: Guides", "not found", "not found", "not found"},
         {}},
        {"rules.txt\nnewuser.txt\n",
         oneLine,
         {"2 files, 50 bytes", "not looked up: over the limit of 1 request line"},
         {"Rules.txt", "rules.txt"}},
        {"[DOCS]\nrules.txt\n\n  \nnewuser.txt\n[UTILS]\n*\n",
         twoLines,
         {"area DOCS: Guides", "found, 10 bytes",
          "not looked up, nor the 2 lines after it: over the limit of 2 request lines"},
         {"Rules.txt"}},
        {"../x\n/etc/passwd\nC:x\na\\b\n",
         {},
         {"refused: not a plain file name", "refused: not a plain file name",
          "refused: not a plain file name", "refused: not a plain file name"},
         {}},
        {"[UTILS]\ncrc32.c !secret +30\nrules.txt x\n",
         {},
         {"area UTILS", "found, 30 bytes (password ignored) (time ignored)",
          "found, 40 bytes (words after the name ignored)"},
         {"crc32.c", "rules.txt"}},
        {"[DOCS]\n*.txt\n",
         small,
         {"area DOCS: Guides", "1 file, 10 bytes; 1 file over the limit of 1 file"},
         {"Rules.txt"}},
        {"[DOCS]\nnewuser.txt\nrules.txt\n",
         fewBytes,
         {"area DOCS: Guides", "over the limit of 15 bytes", "found, 10 bytes"},
         {"Rules.txt"}},
        {"[DOCS]\n*.txt\n",
         exactBytes,
         {"area DOCS: Guides", "2 files, 30 bytes"},
         {"Rules.txt", "newuser.txt"}},
        {"[DOCS]\nrules.txt\nallfiles\n",
         small,
         {"area DOCS: Guides", "found, 10 bytes",
          "magic ALLFILES: all.txt, over the limit of 1 file"},
         {"Rules.txt"}},
        {"[DOCS]\nnewuser.txt\nnewuser.txt\n",
         fewBytes,
         {"area DOCS: Guides", "over the limit of 15 bytes", "over the limit of 15 bytes"},
         {}},
        {"[DOCS]\n*\n",
         oneMatch,
         {"area DOCS: Guides", "1 file, 10 bytes; only the first 1 matches"},
         {"Rules.txt"}},
        {"nothing.zip\n\n   \n\x1Arules.txt\n", {}, {"not found"}, {}},
    };
    // A fresh plan for each case, so nothing taken in one list is a duplicate in the next.
    for (const Case& c : cases) {
        BatchPlan plan = PlanBatch(c.list, *areas, c.limits);
        EXPECT_EQ(Results(plan), c.results) << c.list;
        EXPECT_EQ(Names(plan), c.files) << c.list;
    }
}

// Each line's outcome is data: its one kind, the reason and details of a refusal, how it was
// found, and where. The words above are made from it; the ledger stores it.
TEST_F(RequestBatchTest, EachLineHasOneKindWithItsDetails) {
    // Written again with other content; the cases look at the number of files, not at their size.
    std::ofstream(temp.path() / "all.txt") << "list";
    // The same areas with three magic names. The first has a path; the other two have an empty
    // path and a pattern to search for in UTILS, one that finds crc32.c and one that finds
    // nothing.
    FileAreas withMagic(areas->areas(), ReadDirectory,
                        {{"ALLFILES", temp.path() / "all.txt", "", ""},
                         {"NEWEST", "", "UTILS", "*.c"},
                         {"NONE", "", "UTILS", "*.zip"}});
    Limits oneFile;
    oneFile.files = 1;
    struct Case {
        std::string list;
        Limits limits;
        std::string outcome;  // of the last line: kind, reason, detail, how, area/file, files
    };
    // A line that sent one file and refused another still counts as found, with 1 file. Area and
    // file stay empty when two files were sent, but a magic name shows its file even when a limit
    // refused it.
    const Case cases[] = {
        {"[docs]", {}, "area|||name|DOCS/|0"},
        {"[NOPE]\nrules.txt", {}, "refused|unknown area|NOPE|name|/|0"},
        {"[DOCS]\nrules.txt", {}, "found|||name|DOCS/Rules.txt|1"},
        {"RULES.TXT", {}, "found|||name|/|2"},
        {"[DOCS]\n*.txt", oneFile, "found|||wildcard|/|1"},
        {"[DOCS]\nrules.txt\nlink_in", {}, "already requested|||name|/|0"},
        {"[DOCS]\nLINK_OUT", {}, "refused|a link out of its area||name|/|0"},
        {"../x", {}, "refused|not a plain file name||name|/|0"},
        {"nothing.zip", {}, "not found|||name|/|0"},
        {"rules.txt\ncrc32.c", oneFile, "refused|over the limit of files|1 file|name|/|0"},
        {"allfiles !pw", {}, "found|||magic|/all.txt|1"},
        {"NEWEST", {}, "found|||smart magic|UTILS/crc32.c|1"},
        {"NONE", {}, "not found|||smart magic|/|0"},
        {"allfiles\nALLFILES", {}, "already requested|||magic|/all.txt|0"},
        {"crc32.c\nallfiles", oneFile, "refused|over the limit of files|1 file|magic|/all.txt|0"},
    };
    for (const Case& c : cases) {
        BatchPlan plan = PlanBatch(c.list, withMagic, c.limits);
        // Ends the test if there is no line, since back() on an empty vector is undefined.
        ASSERT_FALSE(plan.lines.empty()) << c.list;
        // Only the last line is compared; the ones before it set the area or use up a limit.
        LedgerRequest row = LedgerRow(plan.lines.back());
        EXPECT_EQ(std::string(RequestKindName(row.kind)) + "|" +
                      std::string(RowOf(row.reason).stored) + "|" + row.detail + "|" +
                      std::string(FoundHowName(row.how)) + "|" + row.area + "/" + row.file + "|" +
                      std::to_string(row.files),
                  c.outcome)
            << c.list;
    }
}

// A file the host may not read is refused at the lookup, not after the caller said yes. Root
// reads anything, so as root the lookup runs in a child as nobody.
TEST_F(RequestBatchTest, AFileTheHostCannotReadIsNotOffered) {
    // Without any permission bits even the owner cannot open the file, though the directory still
    // lists it.
    fs::permissions(temp.path() / "docs" / "Rules.txt", fs::perms::none);
    // Gives everything as one string, so that a child process can hand it over through a pipe and
    // both ways end in the same comparison.
    auto results = [&] {
        BatchPlan plan = PlanBatch("[DOCS]\nrules.txt\nnewuser.txt\n", *areas, Limits{});
        std::string text;
        for (const RequestOutcome& line : plan.lines) text += ResultWords(line) + "\n";
        return text + "files: " + std::to_string(plan.files.size());
    };
    std::string seen;
    if (::geteuid() != 0) {
        seen = results();
    } else {
        // The child falls under the permissions for others and must be able to list and enter this
        // directory; otherwise neither file could be reached and the test would say nothing about
        // Rules.txt.
        fs::permissions(temp.path(),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // The group goes first: once the user is no longer root, the process may not change
            // its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(1);
            // The child leaves through _exit, so no destructors run in it. A normal return would
            // go on with the remaining tests and remove the directory that the parent still uses.
            std::string text = results();
            ::_exit(::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())
                        ? 0
                        : 1);
        }
        ::close(fds[1]);
        char buffer[512];
        // Reads until the pipe ends, which happens only when no process holds its write end; that
        // is why the parent has closed its own copy first.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Keeps a child that could not change its user, or could not write its text, apart from
        // one that returned a wrong result.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Only the unreadable file is refused, already in the plan; the other is offered as usual.
    EXPECT_EQ(seen, "area DOCS: Guides\nrefused: cannot be read\nfound, 20 bytes\nfiles: 1");
}

// However many lines a list has, each area is listed once in its batch; the next batch lists
// it again and sees what changed.
TEST_F(RequestBatchTest, ABatchListsEachAreaOnce) {
    // Counts by the last part of the directory's name. The function below captures it by
    // reference, so it has to be declared before the areas that keep the function.
    std::map<std::string, int> listed;
    FileAreas counted(areas->areas(), [&](const fs::path& dir, std::error_code& ec) {
        ++listed[dir.filename().string()];
        return ReadDirectory(dir, ec);
    });
    // Mixes searches of every area with searches of a selected one, wildcards, plain names and a
    // name that does not exist, so that each of these has a chance to list a directory again.
    BatchPlan first = PlanBatch("*.txt\nrules.txt\n[DOCS]\n*\nnewuser.txt\nnone\n[UTILS]\n*\n*\n",
                                counted, Limits{});
    EXPECT_EQ(listed, (std::map<std::string, int>{{"docs", 1}, {"utils", 1}}));
    // "*.txt" takes three files, Rules.txt, newuser.txt and rules.txt, and the "*" under UTILS
    // adds crc32.c; what the other lines find is a duplicate or refused.
    EXPECT_EQ(first.files.size(), 4u);

    // Added after the first batch, so it can be found only if the second one lists the directory
    // anew instead of using the earlier listing.
    std::ofstream(temp.path() / "docs" / "added.txt") << "a";
    BatchPlan second = PlanBatch("[DOCS]\nadded.txt\n", counted, Limits{});
    EXPECT_EQ(listed["docs"], 2);
    // The next line reads the second result, so the test must end here if it is not there.
    ASSERT_EQ(second.lines.size(), 2u);
    EXPECT_EQ(ResultWords(second.lines[1]), "found, 1 byte");
}

// Ten bits a byte: 100 bps for 2 s is 20 bytes, 1 bps for 125 s is 12.
TEST_F(RequestBatchTest, TheCallersTimeLeftBoundsWhatGoes) {
    struct Case {
        std::string list;
        TimeBudget time;
        std::vector<std::string> results;
        std::vector<std::string> files;
    };
    // With 20 bytes, newuser.txt fills the time exactly and Rules.txt no longer fits. With 12,
    // Rules.txt goes and newuser.txt would make 30. A time already past gives 0 bytes, not a
    // wrapped number, and nothing goes.
    const Case cases[] = {
        {"[DOCS]\nnewuser.txt\nrules.txt\n",
         {std::chrono::seconds(2), 100},
         {"area DOCS: Guides", "found, 20 bytes", "over the time left (under a minute at 100 bps)"},
         {"newuser.txt"}},
        {"[DOCS]\n*.txt\n",
         {std::chrono::seconds(125), 1},
         {"area DOCS: Guides", "1 file, 10 bytes; 1 file over the time left (2 min at 1 bps)"},
         {"Rules.txt"}},
        {"[DOCS]\nrules.txt\n",
         {std::chrono::seconds(-5), 2400},
         {"area DOCS: Guides", "over the time left (under a minute at 2400 bps)"},
         {}},
    };
    for (const Case& c : cases) {
        // The limits keep their defaults, so the time is what refuses files here.
        BatchPlan plan = PlanBatch(c.list, *areas, Limits{}, c.time);
        EXPECT_EQ(Results(plan), c.results) << c.list;
        EXPECT_EQ(Names(plan), c.files) << c.list;
    }
}

// A shorter time keeps what still fits, in the plan's order; a smaller file after one that
// no longer fits may stay. At 10 bps a second is a byte.
TEST_F(RequestBatchTest, AShorterTimeKeepsThePlannedFilesThatStillFit) {
    // Planned without a time, so all three files are in it: 20 + 10 + 30 = 60 bytes, in the order
    // asked and not by size.
    const BatchPlan planned =
        PlanBatch("[DOCS]\nnewuser.txt\nrules.txt\n[UTILS]\ncrc32.c\n", *areas, Limits{});
    ASSERT_EQ(planned.bytes, 60u);
    struct Case {
        int seconds;
        std::vector<std::string> files;
        std::uint64_t bytes;
    };
    // At 35 bytes the first two make 30 and crc32.c would make 60. At 15 newuser.txt is dropped,
    // Rules.txt fits, and crc32.c would make 40. At 5 not even the smallest fits.
    const Case cases[] = {
        {60, {"newuser.txt", "Rules.txt", "crc32.c"}, 60},
        {35, {"newuser.txt", "Rules.txt"}, 30},
        {15, {"Rules.txt"}, 10},
        {5, {}, 0},
    };
    for (const Case& c : cases) {
        // FitToTime changes the plan it is given, so each case starts from its own copy of the
        // full one.
        BatchPlan plan = planned;
        FitToTime(plan, {std::chrono::seconds(c.seconds), 10});
        EXPECT_EQ(Names(plan), c.files) << c.seconds;
        EXPECT_EQ(plan.bytes, c.bytes) << c.seconds;
        // The results are not rewritten: lines whose files were dropped are still there.
        EXPECT_EQ(plan.lines.size(), planned.lines.size());
    }
}

}  // namespace
}  // namespace doorhost::testing
