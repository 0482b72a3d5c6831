#include "host/request/area_passwords.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/ledger/memory_ledger.h"
#include "host/request/menu_functions.h"
#include "host/request/request_batch.h"
#include "host/request/request_words.h"
#include "host/testing/fake_channel.h"
#include "host/testing/files.h"
#include "host/transfers/local_transfer.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

class AreaPasswordsTest : public ::testing::Test {
  protected:
    AreaPasswordsTest() {
        fs::path open = temp.path() / "open", closed = temp.path() / "closed";
        fs::create_directories(open);
        fs::create_directories(closed);
        std::ofstream(open / "free.zip") << "f";
        std::ofstream(open / "secret.zip") << "ss";
        std::ofstream(closed / "a.zip") << "aaa";
        std::ofstream(closed / "b.zip") << "bbbb";
        FileArea openArea{"OPEN", open, "", "", false, "", {{"SECRET.ZIP", "Sesame"}}};
        FileArea closedArea{"CLOSED", closed, "", "", false, "Gate", {{"b.zip", "Bee"}}};
        areas = std::make_unique<FileAreas>(std::vector<FileArea>{openArea, closedArea});
    }
    TempDir temp;
    std::unique_ptr<FileAreas> areas;
};

// A file's own password, the area's, none; right, wrong, missing; one word or a pattern.
TEST_F(AreaPasswordsTest, EachLineGetsWhatItsPasswordOpens) {
    struct Case {
        std::string line;
        std::string shownLine;
        std::string result;
        std::size_t refusals;
    };
    const Case cases[] = {
        {"secret.zip !Sesame", "secret.zip !***", "found, 2 bytes", 0},
        {"secret.zip", "secret.zip", "refused: password required", 1},
        {"secret.zip !sesame", "secret.zip !***", "refused: wrong password", 1},
        {"secret.zip !", "secret.zip !***", "refused: password required", 1},
        {"secret.zip +10 !Sesame !x", "secret.zip +10 !*** !***", "found, 2 bytes (time ignored)",
         0},
        {"free.zip !anything", "free.zip !***", "found, 1 byte (password ignored)", 0},
        {"a.zip !Gate", "a.zip !***", "found, 3 bytes", 0},
        {"b.zip !Gate", "b.zip !***", "refused: wrong password", 1},
        {"b.zip !Bee", "b.zip !***", "found, 4 bytes", 0},
        {"*.zip !Gate", "*.zip !***", "2 files, 4 bytes; 2 files refused: wrong password", 2},
        {"*.zip", "*.zip", "1 file, 1 byte; 3 files refused: password required", 3},
    };
    for (const Case& c : cases) {
        BatchPlan plan = PlanBatch(c.line + "\n", *areas, Limits{});
        ASSERT_EQ(plan.lines.size(), 1u);
        EXPECT_EQ(plan.lines[0].line, c.shownLine);
        EXPECT_EQ(ResultWords(plan.lines[0]), c.result) << c.line;
        EXPECT_EQ(plan.passwordRefusals, c.refusals) << c.line;
    }
    EXPECT_EQ(CheckPassword("abc", std::string_view("abc")), PasswordCheck::Right);
    EXPECT_EQ(CheckPassword("abc", std::string_view("abcabc")), PasswordCheck::Wrong);
    EXPECT_EQ(CheckPassword("abc", std::string_view("")), PasswordCheck::Wrong);
    EXPECT_EQ(CheckPassword("", std::string_view("abc")), PasswordCheck::NotNeeded);
    // Wherever it stands: the name's own word, after a blank or a tab, inside a word.
    EXPECT_EQ(WithoutPasswords("!a b !c\t!d e!f ! g"), "!*** b !***\t!*** e!*** !*** g");
}

// After two wrong passwords the rest of the request is not looked up; a line whose password
// opened something is no wrong guess; after a day's wrong passwords no protected file goes,
// its password unchecked. A mailer's words never tell whether a checked password was right.
TEST_F(AreaPasswordsTest, WrongPasswordsAreLimitedInARequestAndInADay) {
    struct Case {
        std::string list;
        std::uint64_t wrongToday;
        std::uint32_t perDay;
        std::vector<std::string> results;
        std::uint64_t wrong;  // counted against him
        bool barred;
    };
    const Case cases[] = {
        {"secret.zip !a\nsecret.zip\nsecret.zip !b\nfree.zip\nsecret.zip !Sesame\n",
         0,
         10,
         {"refused: wrong password", "refused: password required", "refused: wrong password",
          "not looked up, nor the 1 line after it: after 2 wrong passwords in this request"},
         2,
         false},
        {"*.zip !Gate\nsecret.zip !a\nfree.zip\n",
         0,
         10,
         {"2 files, 4 bytes; 2 files refused: wrong password", "refused: wrong password",
          "already requested"},
         1,
         false},
        {"secret.zip !Sesame\nfree.zip\n[CLOSED]\n*.zip !x\n",
         10,
         10,
         {"refused: 10 wrong passwords today", "found, 1 byte", "area CLOSED",
          "2 files refused: 10 wrong passwords today"},
         0,
         true},
        {"secret.zip !Sesame\n", 50, 0, {"found, 2 bytes"}, 0, false},
    };
    for (const Case& c : cases) {
        Limits limits;
        limits.wrongPasswordsPerDay = c.perDay;
        BatchPlan plan = PlanBatch(c.list, *areas, limits, std::nullopt, {0, 0, c.wrongToday});
        std::vector<std::string> results;
        for (const RequestOutcome& line : plan.lines) results.push_back(ResultWords(line));
        EXPECT_EQ(results, c.results) << c.list;
        EXPECT_EQ(plan.wrongPasswords, c.wrong) << c.list;
        EXPECT_EQ(plan.barredToday, c.barred) << c.list;
    }
    BatchPlan plan = PlanBatch("secret.zip !a\nsecret.zip !Sesame\nfree.zip !x\n", *areas, {});
    std::vector<std::string> rows = ResultRows(plan.lines, 0, PasswordWords::Untold);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].substr(30), rows[1].substr(30));
    EXPECT_EQ(rows[0].substr(30), "  protected: sent if its password is right");
    EXPECT_EQ(rows[2].substr(30), "  found, 1 byte (password ignored)");
}

// A caller's wrong passwords count in the ledger with his batch; once the day's limit is met,
// the node log says so once and his protected files are refused unchecked.
TEST_F(AreaPasswordsTest, ACallersWrongPasswordsCountInTheLedgerUntilTheyBarHim) {
    fs::path system = temp.path() / "sys";
    fs::create_directories(system);
    DosPathResolver paths({{'C', temp.path()}}, system);
    Limits limits;
    LocalTransfer transfer(temp.path() / "downloads", LocalTransfer::Uploads::FromConsole);
    MemoryLedger ledger;
    ledger.earlier.wrongPasswords = 8;
    const std::string barred =
        "protected files refused: 10 wrong passwords today (the limit is 10)";
    for (const char* list : {"secret.zip !a\r\nb.zip !Bee\r\n", "secret.zip !b\r\n",
                             "secret.zip !Sesame\r\n*.zip !Sesame\r\n"}) {
        FakeChannel channel;
        MenuContext context{paths, *areas, limits, system, transfer};
        context.wait = [](std::chrono::milliseconds) {};
        context.ledger = &ledger;
        MenuFunctions menu(context, channel, {});
        std::ofstream(system / "reqlist.001") << list;
        channel.keys = "N";
        menu.run(32, "/F=@" + (system / "reqlist.001").string());
        bool last = std::string_view(list).find("Sesame") != std::string_view::npos;
        EXPECT_EQ(std::count(channel.notes.begin(), channel.notes.end(), barred), last ? 1 : 0)
            << list;
        EXPECT_EQ(channel.shown.find("refused: 10 wrong passwords today") != std::string::npos,
                  last)
            << channel.shown;
    }
    EXPECT_EQ(ledger.wrongToday, 2u);
}

// A missing and a wrong password wait alike before the results; neither the password nor the
// caller's guess reaches his screen or the log.
TEST_F(AreaPasswordsTest, RefusalsWaitAlikeAndNoPasswordIsShownOrLogged) {
    fs::path system = temp.path() / "sys";
    fs::create_directories(system);
    DosPathResolver paths({{'C', temp.path()}}, system);
    Limits limits;
    LocalTransfer transfer(temp.path() / "downloads", LocalTransfer::Uploads::FromConsole);
    for (const char* list : {"secret.zip\r\n", "secret.zip !Guess\r\n",
                             "[CLOSED]\r\na.zip !Sesame\r\n", "secret.zip !Sesame\r\n"}) {
        FakeChannel channel;
        std::vector<std::chrono::milliseconds> waits;
        MenuContext context{paths, *areas, limits, system, transfer};
        context.wait = [&](std::chrono::milliseconds ms) { waits.push_back(ms); };
        MenuFunctions menu(context, channel, {});
        std::ofstream(system / "reqlist.001") << list;
        channel.keys = "N";
        menu.run(32, "/F=@" + (system / "reqlist.001").string());
        bool refused = std::string_view(list) != "secret.zip !Sesame\r\n";
        EXPECT_EQ(waits, refused ? std::vector{std::chrono::milliseconds(2000)}
                                 : std::vector<std::chrono::milliseconds>{})
            << list;
        for (const std::string& text :
             std::vector<std::string>(channel.notes.begin(), channel.notes.end()))
            for (const char* word : {"Sesame", "Guess", "Gate"})
                EXPECT_EQ(text.find(word), std::string::npos) << text;
        for (const char* word : {"Sesame", "Guess", "Gate"})
            EXPECT_EQ(channel.shown.find(word), std::string::npos) << channel.shown;
    }
}

}  // namespace
}  // namespace doorhost::testing
