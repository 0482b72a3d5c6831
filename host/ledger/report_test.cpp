#include "host/ledger/report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/ledger/mailer_ledger.h"
#include "host/ledger/sqlite_ledger.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t Now = 1700000000;

class ReportTest : public ::testing::Test {
  protected:
    ReportTest() {
        std::time_t clock = Now - 40 * 86400;  // outside the 30 days
        SqliteLedger::Options options{std::chrono::seconds(5), [&clock] { return clock; }};
        SqliteLedger ledger(temp.path() / "filereq.db", {}, options);
        auto call = [&](const char* caller, std::vector<LedgerRequest> asked,
                        std::vector<LedgerFile> sent) {
            ledger.startSession(caller, 1);
            ledger.requests(asked);
            auto ids = ledger.downloading(sent);
            for (std::size_t i = 0; i < sent.size(); ++i)
                ledger.downloaded((*ids)[i], true, sent[i].bytes, "");
            ledger.endSession(0, "left");
        };
        LedgerRequest old{"OLD.ZIP", "OLD.ZIP", "not found", RequestKind::NotFound};
        call("Old Caller", {old}, {{"DOCS", "old.txt", 5}});
        clock = Now - 86400;
        LedgerRequest doom{"DOOM.ZIP", "DOOM.ZIP", "not found", RequestKind::NotFound};
        LedgerRequest rules{"RULES.TXT", "RULES.TXT", "found, 123 bytes", RequestKind::Found};
        LedgerRequest bad{"../x", "../x", "refused: not a plain file name", RequestKind::Refused,
                          Reason::NotPlainName};
        LedgerRequest area{"[DOCS]", "", "area DOCS", RequestKind::Area};
        call("Jane Doe", {area, rules, doom, bad}, {{"DOCS", "rules.txt", 123}});
        LedgerRequest doomLower{"doom.zip", "doom.zip", "not found", RequestKind::NotFound};
        LedgerRequest over{"FAQ.TXT",
                           "FAQ.TXT",
                           "over your daily limit (3 files today)",
                           RequestKind::Refused,
                           Reason::OverDailyFiles,
                           "3 files"};
        LedgerRequest longName{std::string(90, 'L'), std::string(90, 'L'), "not found",
                               RequestKind::NotFound};
        call("JANE DOE", {doomLower, rules, over}, {{"DOCS", "rules.txt", 123}});
        call("Bob, \"the\" Builder", {doom, longName},
             {{"GAMES", "quake.zip", 1000000}, {"", "FILES.BBS", 20}});
        db = OpenLedgerDatabase(temp.path() / "filereq.db", std::chrono::seconds(5));
    }
    std::string report(ReportOptions options) {
        options.now = Now;
        std::ostringstream out;
        WriteReport(ReportTables(*db, options), options, out);
        return out.str();
    }
    TempDir temp;
    std::unique_ptr<Database> db;
};

TEST_F(ReportTest, TextTablesAtSeventyNineColumns) {
    std::string text = report({});
    EXPECT_EQ(text,
              "filereq ledger: the last 30 days\n"
              "\n"
              "Most requested names\n"
              "  Name                                                           Times  Callers\n"
              "  DOOM.ZIP                                                           3        2\n"
              "  RULES.TXT                                                          2        1\n"
              "  ../x                                                               1        1\n"
              "  FAQ.TXT                                                            1        1\n"
              "  LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL...      1        1\n"
              "\n"
              "Most requested names not found\n"
              "  Name                                                           Times  Callers\n"
              "  DOOM.ZIP                                                           3        2\n"
              "  LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL...      1        1\n"
              "\n"
              "Most downloaded files\n"
              "  Area/Name        Times      Bytes\n"
              "  DOCS/rules.txt       2        246\n"
              "  FILES.BBS            1         20\n"
              "  GAMES/quake.zip      1  1,000,000\n"
              "\n"
              "Downloads per area\n"
              "  Area       Files      Bytes\n"
              "  GAMES          1  1,000,000\n"
              "  DOCS           2        246\n"
              "  (by path)      1         20\n"
              "\n"
              "Downloads per caller\n"
              "  Caller              Calls  Files      Bytes\n"
              "  Bob, \"the\" Builder      1      2  1,000,020\n"
              "  Jane Doe                2      2        246\n"
              "\n"
              "Refusals by reason\n"
              "  Reason                         Lines\n"
              "  not a plain file name              1\n"
              "  over the daily limit of files      1\n"
              "\n");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

TEST_F(ReportTest, CsvForASpreadsheet) {
    ReportOptions options;
    options.csv = true;
    options.days = 60;
    std::string csv = report(options);
    // One sheet: each line led by its table's id. The call of 40 days ago is in; a caller's
    // name with a comma and quotes stays one field.
    EXPECT_NE(
        csv.find("not-found,Name,Times,Callers\r\n"
                 "not-found,DOOM.ZIP,3,2\r\n"
                 "not-found,LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"
                 "LLLLLLLLLLLLLLLLLLLLLL,1,1\r\n"
                 "not-found,OLD.ZIP,1,1\r\n"
                 "files,Area/Name,Times,Bytes\r\n"),
        std::string::npos)
        << csv;
    EXPECT_NE(csv.find("callers,Caller,Calls,Files,Bytes\r\n"
                       "callers,\"Bob, \"\"the\"\" Builder\",1,2,1000020\r\n"
                       "callers,Jane Doe,2,2,246\r\n"
                       "callers,Old Caller,1,1,5\r\n"
                       "refusals,Reason,Lines\r\n"),
              std::string::npos)
        << csv;
    // One table alone is a sheet as it stands.
    options.table = "refusals";
    EXPECT_EQ(report(options),
              "Reason,Lines\r\nnot a plain file name,1\r\nover the daily limit of files,1\r\n");
    options.csv = false;
    EXPECT_EQ(report(options),
              "filereq ledger: the last 60 days\n\n"
              "Refusals by reason\n"
              "  Reason                         Lines\n"
              "  not a plain file name              1\n"
              "  over the daily limit of files      1\n\n");
}

// What a caller typed reaches the sysop's terminal without its control characters.
TEST(ReportTables, ACallersEscapeSequenceIsNotPrinted) {
    TempDir temp;
    SqliteLedger ledger(temp.path() / "filereq.db", {});
    ledger.startSession("Eve", 1);
    ledger.requests({{"\x1b[2JX.ZIP", "\x1b[2JX.ZIP", "not found", RequestKind::NotFound}});
    std::unique_ptr<Database> db = OpenLedgerDatabase(temp.path() / "filereq.db", {});
    std::ostringstream out;
    WriteReport(ReportTables(*db, {}), {}, out);
    EXPECT_NE(out.str().find("Most requested names not found\n"
                             "  Name       Times  Callers\n"
                             "  ?[2JX.ZIP      1        1\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("Downloads per area\n  (none)\n"), std::string::npos);
}

// A mailer's requests have a table of their own, by the remote's main address; the files are
// those its response lists named.
TEST(ReportTables, MailersRequestsByRemoteAddress) {
    TempDir temp;
    {
        MailerLedger ledger(temp.path() / "filereq.db", {});
        auto request = [&](const char* address, std::vector<LedgerFile> files, const char* refusal,
                           std::time_t at) {
            ASSERT_TRUE(ledger.record({address, "", false, true, 1, refusal, files}, at));
        };
        request("2:5020/1@fidonet", {{"FILES", "A.ZIP", 1000}, {"FILES", "B.ZIP", 234}}, "",
                Now - 3600);
        request("2:5020/1@fidonet", {}, "the daily limit of 2 files is reached", Now - 60);
        request("1:234/5.6@fidonet", {{"FILES", "C.ZIP", 5}}, "", Now - 86400);
        request("3:633/1@fidonet", {{"FILES", "OLD.ZIP", 5}}, "", Now - 40 * 86400);
    }
    std::unique_ptr<Database> db = OpenLedgerDatabase(temp.path() / "filereq.db", {});
    ReportOptions options;
    options.now = Now;
    std::ostringstream out;
    WriteReport(ReportTables(*db, options), options, out);
    EXPECT_NE(out.str().find("Mailers' file requests by remote address\n"
                             "  Address            Requests  Refused  Files listed  Bytes\n"
                             "  2:5020/1@fidonet          2        1             2  1,234\n"
                             "  1:234/5.6@fidonet         1        0             1      5\n"
                             "\n"),
              std::string::npos)
        << out.str();
}

// The report reads the kinds the ledger stores: a magic name that sent its file is found and
// its file counted under its name, refusals are one row per kind of reason whatever their
// details, and a mailer's lines count beside a caller's.
TEST(ReportTables, ReadsKindsNotWords) {
    TempDir temp;
    fs::path file = temp.path() / "filereq.db";
    {
        SqliteLedger ledger(file, {}, {std::chrono::seconds(5), [] { return Now - 60; }});
        ledger.startSession("Jane Doe", 1);
        LedgerRequest magic{"ALLFILES",
                            "ALLFILES",
                            "magic ALLFILES: allfiles.txt, 100 bytes",
                            RequestKind::Found,
                            Reason::None,
                            "",
                            FoundHow::Magic,
                            "",
                            "allfiles.txt",
                            1,
                            100};
        LedgerRequest missing{"DOOM.ZIP", "DOOM.ZIP", "not found", RequestKind::NotFound};
        LedgerRequest late{"BIG.ZIP",
                           "BIG.ZIP",
                           "over the time left (59 min at 38400 bps)",
                           RequestKind::Refused,
                           Reason::OverTime,
                           "59 min at 38400 bps"};
        LedgerRequest later = late;
        later.detail = "58 min at 38400 bps";
        ledger.requests({magic, missing, late, later});
        auto ids = ledger.downloading({{"", "allfiles.txt", 100, "ALLFILES"}});
        ledger.downloaded(ids->front(), true, 100, "");
        ledger.endSession(0, "left");
        MailerLedger mailers(file, {});
        MailerRequest request{"2:5020/1@fidonet", "", true, true, 2, "", {}};
        request.files.push_back({"NODES", "nodelist.123", 50, "NODELIST"});
        request.outcomes = {{"NOPE.ZIP", "NOPE.ZIP", "not found", RequestKind::NotFound},
                            {"DOOM.ZIP", "DOOM.ZIP", "not found", RequestKind::NotFound}};
        ASSERT_TRUE(mailers.record(request, Now - 30));
    }
    std::unique_ptr<Database> db = OpenLedgerDatabase(file, {});
    ReportOptions options;
    options.now = Now;
    std::ostringstream out;
    WriteReport(ReportTables(*db, options), options, out);
    std::string text = out.str();
    EXPECT_NE(text.find("Most requested names not found\n"
                        "  Name      Times  Callers\n"
                        "  DOOM.ZIP      2        2\n"
                        "  NOPE.ZIP      1        1\n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Most downloaded files\n"
                        "  Area/Name  Times  Bytes\n"
                        "  ALLFILES       1    100\n\n"
                        "Downloads per area\n"
                        "  Area            Files  Bytes\n"
                        "  magic ALLFILES      1    100\n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Refusals by reason\n"
                        "  Reason              Lines\n"
                        "  over the time left      2\n\n"),
              std::string::npos)
        << text;
}

// A ledger of the schema before kinds were columns keeps its rows; the rows its words had
// classed wrongly (a magic name sent, a name under an unknown area) get their kind.
TEST(ReportTables, OlderRowsAreKeptAndTheirKindsMended) {
    TempDir temp;
    fs::path file = temp.path() / "filereq.db";
    {
        std::unique_ptr<Database> old = OpenLedgerDatabase(file, {}, 3);
        old->execute("INSERT INTO sessions (caller, node, started) VALUES ('Jane', 1, 0)");
        const char* rows[][2] = {
            {"ALLFILES", "magic ALLFILES: allfiles.txt, 12 KiB"},
            {"NODELIST", "magic NODELIST: nothing to send now"},
            {"X.ZIP", "not looked up: unknown area GAMES"},
            {"DOOM.ZIP", "not found"},
        };
        for (auto [name, result] : rows) {
            Statement insert(*old,
                             "INSERT INTO requests (session, at, line, name, result, kind) "
                             "VALUES (1, ?1, ?2, ?2, ?3, 'not found')");
            insert.bind(1, std::int64_t{Now - 60}).bind(2, name).bind(3, result).run();
        }
        old->execute(
            "INSERT INTO requests (session, at, line, name, result, kind) VALUES "
            "(1, 1699999940, 'BIG', 'BIG', 'over the limit of 2 files', 'over a limit')");
    }
    std::unique_ptr<Database> db = OpenLedgerDatabase(file, {});
    Statement count(*db, "SELECT count(*) FROM requests");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer(0), 5);
    ReportOptions options;
    options.now = Now;
    options.table = "not-found";
    std::ostringstream out;
    WriteReport(ReportTables(*db, options), options, out);
    EXPECT_EQ(out.str(),
              "filereq ledger: the last 30 days\n\n"
              "Most requested names not found\n"
              "  Name      Times  Callers\n"
              "  DOOM.ZIP      1        1\n"
              "  NODELIST      1        1\n\n");
    options.table = "refusals";
    out.str("");
    WriteReport(ReportTables(*db, options), options, out);
    EXPECT_NE(out.str().find("  over a limit      1\n  unknown area      1\n"), std::string::npos)
        << out.str();
}

}  // namespace
}  // namespace doorhost::testing
