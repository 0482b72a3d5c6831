// Mailers' file requests in the ledger, on a real SQLite file.
#include "host/ledger/mailer_ledger.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/ledger/sqlite_ledger.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {
namespace fs = std::filesystem;

// Noon of a local day, so that a day on either side is another local date.
std::time_t LocalNoon(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

MailerRequest Request(const char* address, std::vector<LedgerFile> files,
                      std::string refusal = "") {
    MailerRequest request{address, "Ivan Petrov", true, true, files.size() + 1, "", {}};
    request.refusal = std::move(refusal);
    request.files = std::move(files);
    return request;
}

class MailerLedgerTest : public ::testing::Test {
  protected:
    MailerLedger open(std::chrono::milliseconds busyTimeout = std::chrono::seconds(5)) {
        return MailerLedger(
            file, [this](const std::string& line) { warnings.push_back(line); }, busyTimeout);
    }
    TempDir temp;
    fs::path file = temp.path() / "state" / "filereq.db";
    std::vector<std::string> warnings;
};

TEST_F(MailerLedgerTest, CountsWhatWasListedForAnAddressSinceLocalMidnight) {
    std::time_t today = LocalNoon(2024, 3, 1);
    std::time_t yesterday = LocalNoon(2024, 2, 29);
    {
        MailerLedger ledger = open();
        ASSERT_TRUE(
            ledger.record(Request("2:5020/1@fidonet", {{"FILES", "A.ZIP", 100}}), yesterday));
        ASSERT_TRUE(ledger.record(
            Request("2:5020/1@fidonet", {{"FILES", "B.ZIP", 20}, {"FILES", "C.ZIP", 3}}), today));
        ASSERT_TRUE(ledger.record(Request("2:5020/2@fidonet", {{"FILES", "D.ZIP", 9}}), today));
        std::string reached = "the daily limit of 2 files is reached";
        ASSERT_TRUE(ledger.record(Request("2:5020/1@fidonet", {}, reached), today + 60));
    }
    MailerLedger ledger = open();  // another run
    std::optional<DailyUse> used = ledger.usedToday("2:5020/1@fidonet", today + 120);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->files, 2u);
    EXPECT_EQ(used->bytes, 23u);
    used = ledger.usedToday("2:5020/1@fidonet", LocalNoon(2024, 3, 2));
    ASSERT_TRUE(used);
    EXPECT_EQ(used->files, 0u);
    used = ledger.usedToday("2:5020/3@fidonet", today);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->files, 0u);
    EXPECT_TRUE(warnings.empty());

    // What a sysop reads with the sqlite3 shell.
    Database db(file);
    Statement rows(db,
                   "SELECT r.address, r.sysop, r.protected, r.listed, r.lines, r.refusal, "
                   "group_concat(f.area || '/' || f.name || ' ' || f.bytes, ', ') "
                   "FROM mailer_requests r LEFT JOIN mailer_files f ON f.request = r.id "
                   "GROUP BY r.id ORDER BY r.id");
    std::vector<std::string> got;
    while (rows.step())
        got.push_back(rows.text(0) + "|" + rows.text(1) + "|" + rows.text(2) + rows.text(3) + "|" +
                      rows.text(4) + "|" + rows.text(5) + "|" + rows.text(6));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "2:5020/1@fidonet|Ivan Petrov|11|2||FILES/A.ZIP 100",
                       "2:5020/1@fidonet|Ivan Petrov|11|3||FILES/B.ZIP 20, FILES/C.ZIP 3",
                       "2:5020/2@fidonet|Ivan Petrov|11|2||FILES/D.ZIP 9",
                       "2:5020/1@fidonet|Ivan Petrov|11|1|the daily limit of 2 files is reached|",
                   }));
}

// An answer decided on a count that another run has since changed is not recorded: the run
// is told the count now, to decide again.
TEST_F(MailerLedgerTest, AnAnswerIsRecordedOnlyOnTheCountItWasDecidedOn) {
    std::time_t now = LocalNoon(2024, 3, 1);
    MailerLedger run1 = open(), run2 = open();
    std::optional<DailyUse> seen1 = run1.usedToday("1:2/3", now);
    std::optional<DailyUse> seen2 = run2.usedToday("1:2/3", now);
    ASSERT_TRUE(seen1 && seen2);
    MailerRequest guessed = Request("1:2/3", {{"FILES", "A.ZIP", 7}});
    guessed.wrongPasswords = 2;
    auto first = run1.record(guessed, now, *seen1);
    ASSERT_TRUE(first && first->recorded);
    auto stale = run2.record(Request("1:2/3", {{"FILES", "A.ZIP", 7}}), now, *seen2);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->recorded);
    EXPECT_EQ(stale->today, (DailyUse{1, 7, 2}));
    auto again = run2.record(Request("1:2/3", {}, "the daily limit of 1 file is reached"), now,
                             stale->today);
    ASSERT_TRUE(again && again->recorded);
    EXPECT_EQ(run1.usedToday("1:2/3", now), (DailyUse{1, 7, 2}));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(MailerLedgerTest, ALockedOrCorruptedLedgerIsOneLineAndCountsNothing) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(open().usable());
    std::time_t now = LocalNoon(2024, 3, 1);
    {
        Database holder(file);
        holder.execute("BEGIN EXCLUSIVE");
        holder.execute("DELETE FROM mailer_files");
        MailerLedger ledger = open(std::chrono::milliseconds(20));
        EXPECT_FALSE(ledger.record(Request("1:2/3", {{"FILES", "A.ZIP", 1}}), now));
        EXPECT_FALSE(ledger.usedToday("1:2/3", now));
        EXPECT_EQ(warnings, std::vector<std::string>{"ledger " + file.string() +
                                                     ": cannot record the file request: "
                                                     "database is locked"});
        holder.execute("ROLLBACK");
    }
    warnings.clear();
    std::ofstream(file) << std::string(4096, 'x');
    MailerLedger ledger = open();
    EXPECT_FALSE(ledger.usable());
    EXPECT_FALSE(ledger.usedToday("1:2/3", now));
    EXPECT_FALSE(ledger.record(Request("1:2/3", {}), now));
    EXPECT_EQ(warnings, std::vector<std::string>{"ledger " + file.string() +
                                                 ": cannot open it: file is not a database"});
}

}  // namespace
}  // namespace doorhost::testing
