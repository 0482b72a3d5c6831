// The ledger on a real SQLite file in a temporary directory.
#include "host/ledger/sqlite_ledger.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "host/ledger/mailer_ledger.h"
#include "host/testing/driven_clock.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {
namespace fs = std::filesystem;

std::int64_t Count(Database& db, const char* sql) {
    Statement count(db, sql);
    return count.step() ? count.integer(0) : -1;
}

// One caller's call that downloads `files` of `bytes` each.
void Call(SqliteLedger& ledger, const std::string& caller, int node, int files,
          std::uint64_t bytes) {
    ASSERT_TRUE(ledger.startSession(caller, node));
    std::vector<LedgerFile> going(static_cast<std::size_t>(files), {"DOCS", "A.TXT", bytes});
    std::optional<std::vector<std::int64_t>> ids = ledger.downloading(going);
    ASSERT_TRUE(ids);
    for (std::int64_t id : *ids) ASSERT_TRUE(ledger.downloaded(id, true, bytes, ""));
    ASSERT_TRUE(ledger.endSession(0, "the caller left the door"));
}

class SqliteLedgerTest : public ::testing::Test {
  protected:
    SqliteLedger open(SqliteLedger::Options options = {}) {
        return SqliteLedger(
            file, [this](const std::string& line) { warnings.push_back(line); },
            std::move(options));
    }
    TempDir temp;
    fs::path file = temp.path() / "state" / "filereq.db";
    std::vector<std::string> warnings;
};

TEST_F(SqliteLedgerTest, KeepsTheSessionItsRequestLinesAndItsFiles) {
    {
        SqliteLedger ledger = open({std::chrono::seconds(5), [] { return std::time_t{1000}; }});
        ASSERT_TRUE(ledger.startSession("Jane Doe", 3));
        ASSERT_TRUE(ledger.requests({{"[DOCS]", "", "area DOCS", RequestKind::Area},
                                     {"NOPE.ZIP", "NOPE.ZIP", "not found", RequestKind::NotFound},
                                     {"'; DROP TABLE files; --", "';",
                                      "refused: not a plain file name", RequestKind::Refused}}));
        auto ids = ledger.downloading({{"DOCS", "RULES.TXT", 123}, {"DOCS", "FAQ.TXT", 7}});
        ASSERT_TRUE(ids);
        ASSERT_EQ(ids->size(), 2u);
        ASSERT_TRUE(ledger.downloaded((*ids)[0], true, 123, ""));
        ASSERT_TRUE(ledger.uploaded({"", "FileReq.001", 40}, "received"));
        // The second never hears back: the session ended in the transfer.
        ASSERT_TRUE(ledger.endSession(3, "hang-up (read: end of file)"));
    }
    EXPECT_TRUE(warnings.empty());
    Database db(file);
    EXPECT_EQ(Count(db, "PRAGMA user_version"), SqliteLedger::SchemaVersion);
    Statement mode(db, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
    Statement session(db, "SELECT caller, node, started, ended, status, how FROM sessions");
    ASSERT_TRUE(session.step());
    EXPECT_EQ(session.text(0), "Jane Doe");
    EXPECT_EQ(session.integer(1), 3);
    EXPECT_EQ(session.integer(2), 1000);
    EXPECT_EQ(session.integer(3), 1000);
    EXPECT_EQ(session.integer(4), 3);
    EXPECT_EQ(session.text(5), "hang-up (read: end of file)");
    Statement lines(db, "SELECT line, name, result, kind FROM requests ORDER BY id");
    std::vector<std::string> got;
    while (lines.step())
        got.push_back(lines.text(0) + "|" + lines.text(1) + "|" + lines.text(2) + "|" +
                      lines.text(3));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "[DOCS]||area DOCS|area", "NOPE.ZIP|NOPE.ZIP|not found|not found",
                       "'; DROP TABLE files; --|';|refused: not a plain file name|refused"}));
    Statement files(db, "SELECT direction, area, name, bytes, outcome FROM files ORDER BY id");
    got.clear();
    while (files.step())
        got.push_back(files.text(0) + " " + files.text(1) + "/" + files.text(2) + " " +
                      files.text(3) + " " + files.text(4));
    EXPECT_EQ(got, (std::vector<std::string>{"down DOCS/RULES.TXT 123 sent",
                                             "down DOCS/FAQ.TXT 7 interrupted",
                                             "up /FileReq.001 40 received"}));
}

// Sixteen nodes end their calls at the same moment: every row arrives, no node sees an error.
// A batch's outcomes go in one step, each to its own file's row.
TEST_F(SqliteLedgerTest, ABatchsOutcomesAreEachKeptOnItsFile) {
    SqliteLedger ledger = open();
    ASSERT_TRUE(ledger.startSession("Jane Doe", 1));
    auto ids = ledger.downloading({{"DOCS", "A", 10}, {"DOCS", "B", 20}, {"DOCS", "C", 30}});
    ASSERT_TRUE(ids);
    EXPECT_TRUE(ledger.batchDownloaded({}));
    ASSERT_TRUE(ledger.batchDownloaded(
        {{(*ids)[2], true, 30, ""}, {(*ids)[0], true, 10, ""}, {(*ids)[1], false, 4, "cut"}}));
    ASSERT_TRUE(ledger.endSession(0, "left"));
    EXPECT_TRUE(warnings.empty());
    Database db(file);
    Statement files(db, "SELECT name, bytes, outcome, why FROM files ORDER BY id");
    std::vector<std::string> got;
    while (files.step())
        got.push_back(files.text(0) + " " + files.text(1) + " " + files.text(2) + " " +
                      files.text(3));
    EXPECT_EQ(got, (std::vector<std::string>{"A 10 sent ", "B 4 failed cut", "C 30 sent "}));
}

// The session's first screen never waits for the disk: the file is opened, and the session's
// row written, when something needs them; a session that needed nothing is one row at its end.
// The WAL stays for the next session, so that it is not made and synced anew each time.
TEST_F(SqliteLedgerTest, TheFileIsOpenedWhenFirstNeededAndItsWalKept) {
    std::time_t at = 1000;
    {
        SqliteLedger ledger = open({std::chrono::seconds(5), [&at] { return at; }});
        ASSERT_TRUE(ledger.startSession("Jane Doe", 2));
        EXPECT_FALSE(fs::exists(file.parent_path()));
        at = 1060;
        ASSERT_TRUE(ledger.endSession(0, "the caller left the door"));
    }
    EXPECT_TRUE(fs::exists(fs::path(file.string() + "-wal")));
    {
        SqliteLedger ledger = open({std::chrono::seconds(5), [&at] { return at; }});
        ASSERT_TRUE(ledger.startSession("John Roe", 3));
        at = 1100;
        ASSERT_TRUE(ledger.uploaded({"", "FileReq.003", 9}, "received"));
        ASSERT_TRUE(ledger.endSession(4, "hang-up"));
    }
    EXPECT_TRUE(warnings.empty());
    Database db(file);
    Statement sessions(db, "SELECT caller, node, started, ended, status, how FROM sessions");
    std::vector<std::string> got;
    while (sessions.step())
        got.push_back(sessions.text(0) + " " + std::to_string(sessions.integer(1)) + " " +
                      std::to_string(sessions.integer(2)) + "-" +
                      std::to_string(sessions.integer(3)) + " " +
                      std::to_string(sessions.integer(4)) + " " + sessions.text(5));
    EXPECT_EQ(got, (std::vector<std::string>{"Jane Doe 2 1000-1060 0 the caller left the door",
                                             "John Roe 3 1060-1100 4 hang-up"}));
    EXPECT_EQ(Count(db,
                    "SELECT count(*) FROM files f JOIN sessions s ON s.id = f.session "
                    "WHERE s.caller = 'John Roe'"),
              1);
}

// Each session opens the file anew and rebuilds the WAL's index from the whole WAL: a WAL
// only checkpointed, never cut, grew by every session and slowed every start.
TEST_F(SqliteLedgerTest, TheWalKeptBetweenSessionsIsCutBeforeItGrowsLong) {
    fs::path wal = file.string() + "-wal";
    std::uintmax_t longest = 0;
    int sessions = 0;
    bool cut = false;
    for (; sessions < 200 && !(cut && sessions > 2 * LedgerWalPages / 3); ++sessions) {
        {
            SqliteLedger ledger = open();
            Call(ledger, "Caller " + std::to_string(sessions), 1, 1, 10);
        }
        std::uintmax_t size = fs::file_size(wal);
        cut = cut || size < longest;
        longest = std::max(longest, size);
    }
    EXPECT_TRUE(cut) << sessions << " sessions, the WAL at " << fs::file_size(wal) << " bytes";
    // A page and its frame header each; a session writes a few.
    EXPECT_LE(longest, (LedgerWalPages + 16) * (4096 + 24) + 32);
    EXPECT_TRUE(warnings.empty());
    Database db(file);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM sessions"), sessions);
}

TEST_F(SqliteLedgerTest, SixteenProcessesWritingAtOnceLoseNothing) {
    constexpr int Nodes = 16, Calls = 10;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int node = 1; node <= Nodes; ++node) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1);  // all start when the gate closes
            bool ok = true;
            SqliteLedger ledger(file, [&ok](const std::string& line) {
                ok = false;
                std::fprintf(stderr, "%s\n", line.c_str());
            });
            for (int call = 0; call < Calls && ok; ++call) {
                ok = ledger.startSession("Caller " + std::to_string(node), node) &&
                     ledger.requests({{"A.TXT", "A.TXT", "found, 1 byte", RequestKind::Found},
                                      {"B.TXT", "B.TXT", "not found", RequestKind::NotFound}});
                std::optional<std::vector<std::int64_t>> ids =
                    ok ? ledger.downloading({{"DOCS", "A.TXT", 1}, {"DOCS", "C.TXT", 2}})
                       : std::nullopt;
                ok = ids && ledger.downloaded((*ids)[0], true, 1, "") &&
                     ledger.downloaded((*ids)[1], false, 0, "cancelled") &&
                     ledger.usedToday().has_value() && ledger.endSession(0, "left");
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    EXPECT_EQ(failed, 0);
    Database db(file);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM sessions WHERE how = 'left'"), Nodes * Calls);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM requests"), 2 * Nodes * Calls);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM files WHERE outcome = 'sent'"), Nodes * Calls);
    EXPECT_EQ(Count(db, "SELECT count(DISTINCT caller) FROM sessions"), Nodes);
}

TEST_F(SqliteLedgerTest, TodayCountsTheCallersDownloadsOnEveryNodeSinceLocalMidnight) {
    std::time_t now = std::time(nullptr);
    std::time_t midnight = StartOfLocalDay(now);
    std::time_t clock = midnight - 60;  // yesterday, a minute before midnight
    SqliteLedger::Options options{std::chrono::seconds(5), [&clock] { return clock; }};
    SqliteLedger node1 = open(options);
    SqliteLedger node2 = open(options);
    Call(node1, "Jane Doe", 1, 5, 100);
    clock = midnight + 1;
    Call(node1, "Jane Doe", 1, 2, 1000);
    Call(node2, "Someone Else", 2, 3, 1);
    ASSERT_TRUE(node2.startSession("JANE DOE", 2));  // names are matched without case
    auto ids = node2.downloading({{"DOCS", "A", 10}, {"DOCS", "B", 20}, {"DOCS", "C", 40}});
    ASSERT_TRUE(ids);
    // The first was cut after 4 of its bytes went: they count, the file does not.
    ASSERT_TRUE(node2.downloaded((*ids)[0], false, 4, "cut"));
    // The third is still going: it counts already.
    ASSERT_TRUE(node2.downloaded((*ids)[1], true, 20, ""));
    std::optional<DailyUse> today = node2.usedToday();
    ASSERT_TRUE(today);
    EXPECT_EQ(today->files, 4u);
    EXPECT_EQ(today->bytes, 2000u + 4 + 20 + 40);
    // The session ends with the third unconfirmed: it stays counted.
    ASSERT_TRUE(node2.endSession(3, "hang-up"));
    ASSERT_TRUE(node1.startSession("jane doe", 1));
    today = node1.usedToday();
    ASSERT_TRUE(today);
    EXPECT_EQ(today->files, 4u);
    EXPECT_TRUE(warnings.empty());
}

// A decision made on what another node has since reserved is not reserved; what is released,
// or only reserved when the session ends, counts no more; what is going when it ends stays,
// and so do the wrong passwords a decision met.
TEST_F(SqliteLedgerTest, AReservationHoldsOnlyOnTheCountItWasDecidedOn) {
    SqliteLedger node1 = open();
    SqliteLedger node2 = open();
    ASSERT_TRUE(node1.startSession("Jane Doe", 1));
    ASSERT_TRUE(node2.startSession("jane doe", 2));
    std::optional<DailyUse> seen1 = node1.usedToday(), seen2 = node2.usedToday();
    ASSERT_TRUE(seen1 && seen2);
    auto first = node1.reserve(*seen1, {{"DOCS", "A", 10}, {"DOCS", "B", 20}}, 3);
    ASSERT_TRUE(first && first->ids && first->ids->size() == 2u);
    auto stale = node2.reserve(*seen2, {{"DOCS", "C", 40}});
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->ids);
    EXPECT_EQ(stale->today, (DailyUse{2, 30, 3}));
    auto second = node2.reserve(stale->today, {{"DOCS", "C", 40}});
    ASSERT_TRUE(second && second->ids && second->ids->size() == 1u);
    ASSERT_TRUE(node1.release({(*first->ids)[1]}));
    ASSERT_TRUE(node1.sending({(*first->ids)[0]}));
    // A release of what is already going changes nothing.
    ASSERT_TRUE(node1.release({(*first->ids)[0]}));
    EXPECT_EQ(node2.usedToday(), (DailyUse{2, 50, 3}));
    ASSERT_TRUE(node2.endSession(4, "hang-up (SIGHUP)"));
    ASSERT_TRUE(node1.endSession(4, "hang-up (SIGHUP)"));
    ASSERT_TRUE(node1.startSession("Jane Doe", 1));
    EXPECT_EQ(node1.usedToday(), (DailyUse{1, 10, 3}));
    Database db(file);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM files WHERE outcome = 'released'"), 2);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM files WHERE outcome = 'interrupted'"), 1);
    EXPECT_TRUE(warnings.empty());
}

// A ledger of each earlier version, opened by the door's ledger or the mailers', is brought to
// the last version with its rows: a case is a version and what a later step made.
TEST(LedgerMigrationTest, ALedgerOfAnEarlierVersionIsMigratedWithItsRows) {
    struct Case {
        int version;
        const char* made;  // counts what the steps after `version` made
    };
    const Case cases[] = {
        {1, "SELECT count(*) FROM sqlite_master WHERE name = 'files_by_time'"},
        {2, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'mailer%'"},
        {6, "SELECT count(*) FROM sqlite_master WHERE name = 'wrong_passwords'"},
    };
    for (const Case& c : cases) {
        for (bool byMailers : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(c.version) +
                         (byMailers ? ", by the mailers'" : ", by the door's"));
            TempDir temp;
            fs::path file = temp.path() / "filereq.db";
            {
                std::unique_ptr<Database> older =
                    OpenLedgerDatabase(file, std::chrono::seconds(1), c.version);
                older->execute(
                    "INSERT INTO sessions (caller, node, started) VALUES ('Old Caller', 1, 5)");
                EXPECT_EQ(Count(*older, c.made), 0);
            }
            std::vector<std::string> warnings;
            auto warn = [&warnings](const std::string& line) { warnings.push_back(line); };
            if (byMailers)
                EXPECT_TRUE(MailerLedger(file, warn).usable());
            else
                EXPECT_TRUE(SqliteLedger(file, warn).usable());
            Database db(file);
            EXPECT_EQ(Count(db, "PRAGMA user_version"), SqliteLedger::SchemaVersion);
            EXPECT_EQ(Count(db, "SELECT count(*) FROM sessions WHERE caller = 'Old Caller'"), 1);
            EXPECT_GT(Count(db, c.made), 0);
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST_F(SqliteLedgerTest, AFaultIsOneLineAndTheLedgerIsSilentAfterIt) {
    fs::create_directories(file.parent_path());
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string warning;
    };
    std::vector<Case> cases = {
        {"corrupted", [&] { std::ofstream(file) << std::string(4096, 'x'); },
         "ledger " + file.string() + ": cannot open it: file is not a database"},
        {"newer",
         [&] {
             Database db(file);
             db.execute("PRAGMA user_version = 70");
         },
         "ledger " + file.string() +
             ": cannot open it: its schema is version 70, newer than this doorhost's " +
             std::to_string(SqliteLedger::SchemaVersion)},
        {"a version no doorhost writes",
         [&] {
             Database db(file);
             db.execute("PRAGMA user_version = -5");
         },
         "ledger " + file.string() + ": cannot open it: its schema version -5 is none of ours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        warnings.clear();
        c.spoil();
        SqliteLedger ledger = open();
        EXPECT_FALSE(ledger.usable());
        EXPECT_FALSE(ledger.startSession("Jane Doe", 1));
        EXPECT_FALSE(ledger.downloading({{"DOCS", "A", 1}}));
        EXPECT_FALSE(ledger.usedToday());
        EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
}

// On the driven clock: the whole busy time-out, and no longer.
TEST_F(SqliteLedgerTest, ALockedLedgerFailsAfterTheBusyTimeOut) {
    ASSERT_TRUE(open().usable());
    Database holder(file);
    holder.execute("BEGIN EXCLUSIVE");
    holder.execute("INSERT INTO sessions (caller, node, started) VALUES ('x', 9, 0)");
    DrivenClock clock;
    SqliteLedger ledger = open({std::chrono::seconds(10), {}});
    EXPECT_TRUE(ledger.startSession("Jane Doe", 1));
    EXPECT_FALSE(ledger.endSession(0, "the caller left the door"));
    EXPECT_EQ(clock.waited(), std::chrono::seconds(10));
    EXPECT_EQ(warnings,
              std::vector<std::string>{"ledger " + file.string() +
                                       ": cannot record the session: database is locked"});
    holder.execute("ROLLBACK");
}

}  // namespace
}  // namespace doorhost::testing
