#include "host/mailers/srif_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "host/ledger/sqlite.h"
#include "host/ledger/sqlite_ledger.h"
#include "host/testing/archives.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost {
namespace {
namespace fs = std::filesystem;

void Write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::chrono::system_clock::time_point Utc(int year, int month, int day, int hour) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

std::string Srif(const fs::path& req, const fs::path& rsp, const char* remote = "UNPROTECTED",
                 const char* system = "LISTED", const char* extra = "") {
    return std::string(
               "Sysop Ivan Petrov\nAKA 2:5020/1@fidonet\nAKA 2:5020/1.7@fidonet\n"
               "Baud 115200\nTime -1\nRequestList ") +
           req.string() + "\nResponseList " + rsp.string() + "\nRemoteStatus " + remote +
           "\nSystemStatus " + system + "\n" + extra + "CallerID 127.0.0.1\nSessionType OTHER\n";
}

// Two areas, one of them open to mailers, and a mailer's spool.
class SrifRunTest : public ::testing::Test {
  protected:
    SrifRunTest() {
        fs::create_directories(files());
        fs::create_directories(temp.path() / "private");
        fs::create_directories(inbound());
        fs::create_directories(outbound());
        Write(files() / "A.ZIP", "aaaa");
        Write(files() / "NOTES.TXT", "note");
        Write(files() / "README.TXT", "readme");
        Write(files() / "OLD.ZIP", "old");
        utimbuf old{1000000000, 1000000000};
        ::utime((files() / "OLD.ZIP").c_str(), &old);
        Write(temp.path() / "private" / "PRIV.ZIP", "private");
        settings.areas = {{"FILES", files(), "files"}, {"PRIVATE", temp.path() / "private", ""}};
        settings.mailers.areas = {"files"};
    }

    fs::path files() const { return temp.path() / "files"; }
    fs::path inbound() const { return temp.path() / "inb"; }
    fs::path outbound() const { return temp.path() / "outb"; }
    fs::path responseList() const { return outbound() / "13941001.rsp"; }
    fs::path logFile() const { return temp.path() / "srif.log"; }

    // Runs on `request` with the SRIF binkd would write.
    int run(std::string_view request, const std::string& srif = "") {
        Write(inbound() / "a1b2c3d4.req", request);
        Write(temp.path() / "13941001.srf",
              srif.empty() ? Srif(inbound() / "a1b2c3d4.req", responseList()) : srif);
        NodeLog log(1, LogLevel::Debug, logFile());
        std::ostringstream err;
        int status = RunSrif(temp.path() / "13941001.srf", {settings, *counting, log, now}, err);
        errors = err.str();
        return status;
    }

    // The response list's lines after the results text, which it names first.
    std::string areaFiles() {
        std::string list = testing::ReadFile(responseList());
        std::size_t lf = list.find('\n');
        return lf == std::string::npos ? list : list.substr(lf + 1);
    }
    std::string results() {
        std::string list = testing::ReadFile(responseList());
        EXPECT_EQ(list.substr(0, 1), "-");
        fs::path file = list.substr(1, list.find('\n') - 1);
        EXPECT_EQ(file.parent_path(), outbound());
        EXPECT_EQ(file.filename().string().substr(0, 2), "FQ");
        EXPECT_EQ(file.extension(), ".RSP");
        return testing::ReadFile(file);
    }

    testing::TempDir temp;
    Settings settings;
    CountingQuota quota;
    MailerQuota* counting = &quota;
    std::chrono::system_clock::time_point now = Utc(2024, 3, 1, 12);
    std::string errors;
};

TEST_F(SrifRunTest, AnswersFromTheOpenAreasWithTheResultsFirst) {
    ASSERT_EQ(run("A.ZIP\r\n*.txt\r\nNOFILE.ZIP\r\nPRIV.ZIP\r\n\r\nOLD.ZIP +1500000000\r\n"
                  "OLD.ZIP -1500000000\r\n../etc/passwd\r\nA.ZIP\r\n"),
              0)
        << errors;
    EXPECT_EQ(errors, "");
    std::string dir = files().string();
    EXPECT_EQ(areaFiles(), "+" + dir + "/A.ZIP\n+" + dir + "/NOTES.TXT\n+" + dir +
                               "/README.TXT\n+" + dir + "/OLD.ZIP\n");
    EXPECT_EQ(results(),
              "File request of 2:5020/1@fidonet (Ivan Petrov)\r\n"
              "answered 2024-03-01 12:00 UTC\r\n"
              "\r\n"
              "  A.ZIP                         found, 4 bytes\r\n"
              "  *.txt                         2 files, 10 bytes\r\n"
              "  NOFILE.ZIP                    not found\r\n"
              "  PRIV.ZIP                      not found\r\n"
              "  OLD.ZIP                       not newer than 2017-07-14 02:40:00 UTC\r\n"
              "  OLD.ZIP                       found, 3 bytes\r\n"
              "  ../etc/passwd                 refused: not a plain file name\r\n"
              "  A.ZIP                         already requested\r\n"
              "\r\n"
              "4 files, 17 bytes in all.\r\n");
    std::string log = testing::ReadFile(logFile());
    EXPECT_NE(log.find("srif: request from 2:5020/1@fidonet (Ivan Petrov), unprotected, listed: "
                       "8 lines"),
              std::string::npos)
        << log;
    // Tagged with the remote, not as a BBS node in a shared log.
    EXPECT_NE(
        log.find(" srif 2:5020/1@fidonet info: srif: request line 4 \"PRIV.ZIP\": not found\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find(" node "), std::string::npos) << log;
    EXPECT_NE(log.find("srif: 4 files (17 bytes) listed for 2:5020/1@fidonet"), std::string::npos);
}

// A mailer's results describe what was found as a caller's screen does, an archive's own
// FILE_ID.DIZ included.
TEST_F(SrifRunTest, TheResultsDescribeWhatWasFound) {
    Write(files() / "FILES.BBS", "NOTES.TXT  The sysop's notes\r\n");
    fs::remove(files() / "A.ZIP");
    ASSERT_TRUE(testing::MakeArchive(testing::ArchiveKind::Zip, files() / "A.ZIP",
                                     {{"FILE_ID.DIZ", "Archive A\r\n"}}));
    ASSERT_EQ(run("A.ZIP\r\nNOTES.TXT\r\n"), 0) << errors;
    std::string size = std::to_string(fs::file_size(files() / "A.ZIP"));
    EXPECT_NE(
        results().find("  A.ZIP                         found, " + size +
                       " bytes  Archive A\r\n"
                       "  NOTES.TXT                     found, 4 bytes  The sysop's notes\r\n"),
        std::string::npos)
        << results();
}

TEST_F(SrifRunTest, PasswordsNeverReachTheLogTheResultsOrTheList) {
    ASSERT_EQ(run("A.ZIP !Pw4Right\r\nNOTES.TXT !Pw4Wrong +1\r\nPRIV.ZIP !Pw4Closed\r\n"
                  "!Pw4Alone\r\nREADME.TXT\r\nREADME.TXT!Pw4Inside\r\n" +
                      std::string(300, 'x') + " !Pw4Long\r\n",
                  Srif(inbound() / "a1b2c3d4.req", responseList(), "PROTECTED", "LISTED",
                       "Password Pw4Session\n")),
              0)
        << errors;
    std::string all = testing::ReadFile(logFile()) + results() + testing::ReadFile(responseList());
    EXPECT_EQ(all.find("Pw4"), std::string::npos) << all;
    EXPECT_NE(results().find("  !***                          refused: a password without a file "
                             "name\r\n"),
              std::string::npos);
}

// A remote's wrong passwords count across runs in the ledger: a request with two is refused
// whole, so that nothing tells which line had it right, and after a day's worth the remote
// gets no protected file, whatever it gives, until the next day.
TEST_F(SrifRunTest, WrongPasswordsEndARequestAndCloseProtectedFilesForTheDay) {
    settings.areas[0].passwords = {{"A.ZIP", "Right"}};
    settings.limits.wrongPasswordsPerDay = 3;
    fs::path ledger = temp.path() / "state" / "filereq.db";
    auto runWithLedger = [&](std::string_view request) {
        LedgerQuota fresh(ledger, {});
        counting = &fresh;
        EXPECT_EQ(run(request), 0) << errors;
        counting = &quota;
    };
    runWithLedger("A.ZIP !x\r\nA.ZIP !Right\r\nNOTES.TXT\r\n");
    EXPECT_EQ(areaFiles(),
              "+" + files().string() + "/A.ZIP\n+" + files().string() + "/NOTES.TXT\n");
    EXPECT_NE(results().find("  A.ZIP                         protected: sent if its password is "
                             "right\r\n  A.ZIP                         protected: sent if its "
                             "password is right\r\n"),
              std::string::npos)
        << results();
    runWithLedger("A.ZIP !y\r\nA.ZIP !Right\r\nA.ZIP !z\r\nNOTES.TXT\r\n");
    EXPECT_EQ(areaFiles(), "");
    EXPECT_NE(results().find("Not answered: 2 wrong passwords in this request.\r\n"),
              std::string::npos)
        << results();
    runWithLedger("A.ZIP !Right\r\nNOTES.TXT\r\n");
    EXPECT_EQ(areaFiles(), "+" + files().string() + "/NOTES.TXT\n");
    EXPECT_NE(
        results().find("  A.ZIP                         refused: 3 wrong passwords today\r\n"),
        std::string::npos)
        << results();
    std::string log = testing::ReadFile(logFile());
    const std::string told =
        "srif: protected files refused to 2:5020/1@fidonet: 3 wrong passwords today (the limit "
        "is 3)";
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find(told), log.rfind(told));
    EXPECT_NE(log.find("request line 1 \"A.ZIP\": refused: wrong password"), std::string::npos)
        << log;
    now += std::chrono::hours(24);
    runWithLedger("A.ZIP !Right\r\n");
    EXPECT_EQ(areaFiles(), "+" + files().string() + "/A.ZIP\n");
}

TEST_F(SrifRunTest, ASystemThatMayNotRequestGetsOnlyTheReason) {
    int minute = LocalMinute(now);
    struct Case {
        const char* name;
        const char* remote;
        const char* system;
        std::function<void(MailerSettings&)> set;
        std::string reason;
    };
    const Case cases[] = {
        {"unlisted", "PROTECTED", "UNLISTED", [](MailerSettings&) {},
         "this system answers file requests from listed systems only"},
        {"unprotected", "UNPROTECTED", "LISTED", [](MailerSettings& m) { m.unprotected = false; },
         "this system answers file requests in password-protected sessions only"},
        {"no areas", "PROTECTED", "LISTED", [](MailerSettings& m) { m.areas.clear(); },
         "this system has no file areas open to file requests"},
        {"out of hours", "PROTECTED", "LISTED",
         [&](MailerSettings& m) {
             m.hours = {{(minute + 60) % 1440, (minute + 120) % 1440},
                        {(minute + 1380) % 1440, minute}};
         },
         "this system answers file requests at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.mailers = MailerSettings{};
        settings.mailers.areas = {"FILES"};
        c.set(settings.mailers);
        ASSERT_EQ(
            run("A.ZIP\r\n", Srif(inbound() / "a1b2c3d4.req", responseList(), c.remote, c.system)),
            0);
        EXPECT_EQ(areaFiles(), "");
        std::string text = results();
        std::string last = text.substr(text.rfind("\r\n", text.size() - 3) + 2);
        EXPECT_EQ(last.substr(0, 14 + c.reason.size()), "Not answered: " + c.reason) << text;
        EXPECT_EQ(text.find("A.ZIP"), std::string::npos);
    }
}

TEST_F(SrifRunTest, AnswersWithinItsHoursAndOverMidnight) {
    int minute = LocalMinute(now);
    settings.mailers.unlisted = true;
    settings.mailers.hours = {{(minute + 1439) % 1440, (minute + 1) % 1440}};
    ASSERT_EQ(run("A.ZIP\r\n",
                  Srif(inbound() / "a1b2c3d4.req", responseList(), "UNPROTECTED", "UNLISTED")),
              0);
    EXPECT_EQ(areaFiles(), "+" + files().string() + "/A.ZIP\n");
}

TEST_F(SrifRunTest, CountsWhatARemoteHadToday) {
    settings.mailers.filesPerDay = 3;
    ASSERT_EQ(run("*.*\r\n"), 0);
    EXPECT_NE(results().find("  *.*                           3 files, 11 bytes; 1 file over the "
                             "limit of 3 files\r\n"),
              std::string::npos)
        << results();
    ASSERT_EQ(run("A.ZIP\r\n"), 0);
    EXPECT_EQ(areaFiles(), "");
    EXPECT_NE(results().find("Not answered: the daily limit of 3 files is reached.\r\n"),
              std::string::npos);
    now += std::chrono::hours(24);
    ASSERT_EQ(run("A.ZIP\r\n"), 0);
    EXPECT_EQ(areaFiles(), "+" + files().string() + "/A.ZIP\n");
}

// Each run is a process of its own: the ledger carries the count from one to the next, by the
// remote's main address as the parser writes it.
TEST_F(SrifRunTest, TheLedgerCountsARemotesRequestsAcrossRunsUntilTheNextDay) {
    settings.mailers.filesPerDay = 3;
    fs::path ledger = temp.path() / "state" / "filereq.db";
    auto runWithLedger = [&](std::string_view request, const std::string& aka) {
        LedgerQuota fresh(ledger, {});
        counting = &fresh;
        std::string srif = Srif(inbound() / "a1b2c3d4.req", responseList());
        srif.replace(srif.find("2:5020/1@fidonet"), 16, aka);
        EXPECT_EQ(run(request, srif), 0) << errors;
        counting = &quota;
    };
    runWithLedger("A.ZIP\r\nNOTES.TXT\r\n", "2:5020/1@fidonet");
    EXPECT_EQ(areaFiles(),
              "+" + files().string() + "/A.ZIP\n+" + files().string() + "/NOTES.TXT\n");
    runWithLedger("README.TXT\r\nOLD.ZIP\r\n", "02:5020/01@FidoNet");
    EXPECT_EQ(areaFiles(), "+" + files().string() + "/README.TXT\n");
    EXPECT_NE(results().find("  OLD.ZIP                       over the limit of 1 file\r\n"),
              std::string::npos)
        << results();
    runWithLedger("OLD.ZIP\r\n", "2:5020/1@fidonet");
    EXPECT_EQ(areaFiles(), "");
    EXPECT_NE(results().find("Not answered: the daily limit of 3 files is reached.\r\n"),
              std::string::npos);
    runWithLedger("OLD.ZIP\r\n", "2:5020/2@fidonet");  // another system
    EXPECT_EQ(areaFiles(), "+" + files().string() + "/OLD.ZIP\n");
    now += std::chrono::hours(24);
    runWithLedger("A.ZIP\r\n", "2:5020/1@fidonet");
    EXPECT_EQ(areaFiles(), "+" + files().string() + "/A.ZIP\n");

    Database db(ledger);
    Statement rows(db,
                   "SELECT r.address, r.lines, r.refusal, count(f.id) FROM mailer_requests r "
                   "LEFT JOIN mailer_files f ON f.request = r.id GROUP BY r.id ORDER BY r.id");
    std::vector<std::string> got;
    while (rows.step())
        got.push_back(rows.text(0) + " " + rows.text(1) + " " + rows.text(3) + " " + rows.text(2));
    EXPECT_EQ(
        got, (std::vector<std::string>{"2:5020/1@fidonet 2 2 ", "2:5020/1@fidonet 2 1 ",
                                       "2:5020/1@fidonet 1 0 the daily limit of 3 files is reached",
                                       "2:5020/2@fidonet 1 1 ", "2:5020/1@fidonet 1 1 "}));
}

// A mailer's lines go into the ledger with the kinds a caller's get, the magic name under
// its own name and found.
TEST_F(SrifRunTest, TheLedgerKeepsEachLineWithItsKind) {
    Write(temp.path() / "allfiles.txt", "the list");
    settings.magic = {{"ALLFILES", temp.path() / "allfiles.txt", "", ""}};
    fs::path ledger = temp.path() / "state" / "filereq.db";
    {
        LedgerQuota counted(ledger, {});
        counting = &counted;
        ASSERT_EQ(run("allfiles\r\nNOFILE.ZIP\r\nA.ZIP\r\nOLD.ZIP +1500000000\r\n"
                      "OLD.ZIP +x\r\n"),
                  0)
            << errors;
        counting = &quota;
    }
    Database db(ledger);
    Statement rows(db, "SELECT name, kind, reason, how, files FROM mailer_lines ORDER BY id");
    std::vector<std::string> got;
    while (rows.step())
        got.push_back(rows.text(0) + "|" + rows.text(1) + "|" + rows.text(2) + "|" + rows.text(3) +
                      "|" + rows.text(4));
    EXPECT_EQ(got,
              (std::vector<std::string>{"ALLFILES|found||magic|1", "NOFILE.ZIP|not found||name|0",
                                        "A.ZIP|found||name|1", "OLD.ZIP|refused|not newer|name|0",
                                        "OLD.ZIP|refused|a bad update word|name|0"}));
    Statement magic(db, "SELECT magic FROM mailer_files ORDER BY id");
    ASSERT_TRUE(magic.step());
    EXPECT_EQ(magic.text(0), "ALLFILES");
}

// Fail closed: with daily limits, nothing is listed that the ledger has not counted; without
// them the request is answered, uncounted.
TEST_F(SrifRunTest, ALockedOrCorruptedLedgerClosesRequestsOnlyWithDailyLimits) {
    fs::path ledger = temp.path() / "filereq.db";
    OpenLedgerDatabase(ledger, std::chrono::seconds(1));
    for (bool locked : {true, false}) {
        for (bool limits : {false, true}) {
            SCOPED_TRACE(std::string(locked ? "locked" : "corrupted") +
                         (limits ? ", with daily limits" : ", without"));
            settings.mailers.bytesPerDay = limits ? 1000000 : 0;
            fs::remove(logFile());
            std::unique_ptr<Database> holder;
            if (locked) {
                holder = std::make_unique<Database>(ledger);
                holder->execute("BEGIN EXCLUSIVE");
                holder->execute("DELETE FROM mailer_files");
            } else {
                std::ofstream(ledger, std::ios::binary) << std::string(4096, 'x');
            }
            std::vector<std::string> warnings;
            LedgerQuota broken(
                ledger, [&](const std::string& line) { warnings.push_back(line); },
                std::chrono::milliseconds(20));
            counting = &broken;
            ASSERT_EQ(run("A.ZIP\r\n"), 0) << errors;
            counting = &quota;
            EXPECT_EQ(warnings.size(), 1u);
            if (limits) {
                EXPECT_EQ(areaFiles(), "");
                EXPECT_NE(results().find("\r\n\r\nNot answered: file requests are closed for now; "
                                         "please try later.\r\n"),
                          std::string::npos)
                    << results();
                EXPECT_EQ(results().find("A.ZIP"), std::string::npos);
                EXPECT_NE(testing::ReadFile(logFile()).find(
                              "srif: request from 2:5020/1@fidonet not answered: "
                              "daily limits are set and the ledger cannot count"),
                          std::string::npos);
            } else {
                EXPECT_EQ(areaFiles(), "+" + files().string() + "/A.ZIP\n");
            }
            if (holder)
                holder->execute("ROLLBACK");
        }
    }
}

TEST_F(SrifRunTest, TheTimeToTheNextEventBoundsWhatIsListed) {
    // 1 minute at 2 bps: 12 bytes.
    std::string srif = Srif(inbound() / "a1b2c3d4.req", responseList());
    srif.replace(srif.find("Baud 115200\nTime -1"), 19, "Baud 2\nTime 1");
    ASSERT_EQ(run("README.TXT\r\nA.ZIP\r\nNOTES.TXT\r\nOLD.ZIP\r\n", srif), 0);
    EXPECT_EQ(areaFiles(),
              "+" + files().string() + "/README.TXT\n+" + files().string() + "/A.ZIP\n");
    EXPECT_NE(
        results().find("  NOTES.TXT                     over the time left (1 min at 2 bps)\r\n"),
        std::string::npos)
        << results();
}

TEST_F(SrifRunTest, MagicNamesAnswerAsForCallersSmartOnesOnlyFromOpenAreas) {
    Write(temp.path() / "allfiles.txt", "the list");
    settings.magic = {{"ALLFILES", temp.path() / "allfiles.txt", "", ""},
                      {"NEWEST", "", "FILES", "*.ZIP"},
                      {"PRIVATE", "", "PRIVATE", "*.ZIP"}};
    ASSERT_EQ(run("allfiles\r\nNEWEST\r\nPRIVATE\r\n"), 0) << errors;
    EXPECT_EQ(areaFiles(), "+" + (temp.path() / "allfiles.txt").string() + "\n+" +
                               files().string() + "/A.ZIP\n");
    EXPECT_NE(results().find("  PRIVATE                       not found\r\n"), std::string::npos)
        << results();
}

TEST_F(SrifRunTest, AnUnusableSrifOrRequestListIsOneLineAndNothingSent) {
    std::string srif = Srif(inbound() / "a1b2c3d4.req", responseList());
    srif.replace(srif.find("Baud 115200"), 11, "Baud fast");
    EXPECT_EQ(run("A.ZIP\r\n", srif), 1);
    EXPECT_EQ(errors, "doorhost srif: " + (temp.path() / "13941001.srf").string() +
                          ":4: Baud: \"fast\" is not a whole number\n");
    EXPECT_FALSE(fs::exists(responseList()));

    EXPECT_EQ(run(std::string("A.ZIP\r\n\0\r\n", 9)), 1);
    EXPECT_EQ(errors, "doorhost srif: " + (inbound() / "a1b2c3d4.req").string() +
                          ": holds a NUL byte: not a request list\n");
    EXPECT_EQ(testing::ReadFile(responseList()), "");

    fs::remove(responseList());
    srif = Srif(inbound() / "gone.req", responseList());
    EXPECT_EQ(run("", srif), 1);
    EXPECT_EQ(errors, "doorhost srif: " + (inbound() / "gone.req").string() +
                          ": cannot read it: No such file or directory\n");
    EXPECT_EQ(testing::ReadFile(responseList()), "");
    // Nothing left behind for the mailer to find: no results text without its list.
    for (const auto& entry : fs::directory_iterator(outbound()))
        EXPECT_EQ(entry.path(), responseList());
    EXPECT_NE(
        testing::ReadFile(logFile()).find("error: srif: " + (inbound() / "gone.req").string()),
        std::string::npos)
        << testing::ReadFile(logFile());
}

TEST(SrifCommand, RunsFromTheConfigurationAsBinkdStartsIt) {
    testing::TempDir temp;
    fs::create_directories(temp.path() / "files");
    Write(temp.path() / "files" / "FILES.TXT", "the list");
    Write(temp.path() / "doorhost.toml",
          "[[areas]]\nname = \"FILES\"\ndir = \"files\"\n\n[mailers]\nareas = [\"FILES\"]\n"
          "unlisted = true\nhours = [\"00:00-24:00\"]\n\n[log]\nfile = \"srif.log\"\n");
    Write(temp.path() / "x.req", "files.txt\r\n");
    Write(temp.path() / "x.srf", Srif(temp.path() / "x.req", temp.path() / "x.rsp"));
    std::string config = (temp.path() / "doorhost.toml").string();
    testing::RunResult good = testing::RunProgram(
        {DOORHOST_BINARY, "srif", "--config", config, (temp.path() / "x.srf").string()});
    EXPECT_EQ(good.status, 0) << good.err;
    std::string list = testing::ReadFile(temp.path() / "x.rsp");
    EXPECT_EQ(list.substr(list.find('\n') + 1),
              "+" + (temp.path() / "files/FILES.TXT").string() + "\n");

    Write(temp.path() / "bad.srf", "Sysop x\nAKA nowhere\n");
    testing::RunResult bad = testing::RunProgram(
        {DOORHOST_BINARY, "srif", "--config", config, (temp.path() / "bad.srf").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "doorhost srif: " + (temp.path() / "bad.srf").string() +
                  ":2: AKA: \"nowhere\" is not an address (Zone:Net/Node[.Point][@Domain])\n");

    Write(temp.path() / "other.toml", "[mailers]\nareas = [\"NONE\"]\n");
    testing::RunResult closed = testing::RunProgram({DOORHOST_BINARY, "srif", "--config",
                                                     (temp.path() / "other.toml").string(),
                                                     (temp.path() / "x.srf").string()});
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(closed.err, "doorhost srif: " + (temp.path() / "other.toml").string() +
                              ": key \"mailers.areas\": \"NONE\" is not the name of one of the "
                              "[[areas]]\n");
}

// --no-index, as a session's: the same answer from the directory, and no index made or opened.
TEST(SrifCommand, NoIndexLooksInTheDirectories) {
    testing::TempDir temp;
    fs::create_directories(temp.path() / "files");
    fs::create_directories(temp.path() / "system");
    Write(temp.path() / "files" / "FILES.TXT", "the list");
    Write(temp.path() / "doorhost.toml",
          "system_dir = \"system\"\nledger = false\n\n[[areas]]\nname = \"FILES\"\n"
          "dir = \"files\"\n\n[mailers]\nareas = [\"FILES\"]\nunlisted = true\n");
    fs::path index = temp.path() / "system" / "filereq-index.db";
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "the index" : "--no-index");
        Write(temp.path() / "x.req", "files.txt\r\n");
        Write(temp.path() / "x.srf", Srif(temp.path() / "x.req", temp.path() / "x.rsp"));
        std::vector<std::string> command = {DOORHOST_BINARY, "srif", "--config",
                                            (temp.path() / "doorhost.toml").string(),
                                            (temp.path() / "x.srf").string()};
        if (!kept)
            command.insert(command.begin() + 2, "--no-index");
        testing::RunResult ran = testing::RunProgram(command);
        EXPECT_EQ(ran.status, 0) << ran.err;
        std::string list = testing::ReadFile(temp.path() / "x.rsp");
        EXPECT_EQ(list.substr(list.find('\n') + 1),
                  "+" + (temp.path() / "files/FILES.TXT").string() + "\n");
        EXPECT_EQ(fs::exists(index), kept);
    }
}

TEST(SrifCommand, CountsInTheLedgerTheConfigurationNames) {
    testing::TempDir temp;
    fs::create_directories(temp.path() / "files");
    Write(temp.path() / "files" / "FILES.TXT", "the list");
    std::string areas = "[[areas]]\nname = \"FILES\"\ndir = \"files\"\n\n";
    Write(temp.path() / "doorhost.toml", "ledger = \"state/filereq.db\"\n\n" + areas +
                                             "[mailers]\nareas = [\"FILES\"]\nfiles_per_day = 1\n");
    std::vector<std::string> lists;
    for (int run = 0; run < 2; ++run) {
        Write(temp.path() / "x.req", "files.txt\r\n");
        Write(temp.path() / "x.srf", Srif(temp.path() / "x.req", temp.path() / "x.rsp"));
        testing::RunResult ran = testing::RunProgram({DOORHOST_BINARY, "srif", "--config",
                                                      (temp.path() / "doorhost.toml").string(),
                                                      (temp.path() / "x.srf").string()});
        EXPECT_EQ(ran.status, 0) << ran.err;
        std::string list = testing::ReadFile(temp.path() / "x.rsp");
        lists.push_back(list.substr(list.find('\n') + 1));
    }
    EXPECT_EQ(lists, (std::vector<std::string>{
                         "+" + (temp.path() / "files/FILES.TXT").string() + "\n", ""}));
    Database db(temp.path() / "state" / "filereq.db");
    Statement count(db, "SELECT count(*) FROM mailer_requests WHERE address = '2:5020/1@fidonet'");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer(0), 2);

    // Daily limits with no place for the ledger: a configuration error, and nothing written.
    Write(temp.path() / "nowhere.toml",
          areas + "[mailers]\nareas = [\"FILES\"]\nbytes_per_day = 9\n");
    fs::remove(temp.path() / "x.rsp");
    testing::RunResult bad = testing::RunProgram({DOORHOST_BINARY, "srif", "--config",
                                                  (temp.path() / "nowhere.toml").string(),
                                                  (temp.path() / "x.srf").string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "doorhost srif: " + (temp.path() / "nowhere.toml").string() +
                           ": key \"mailers.bytes_per_day\": the daily limits are counted in the "
                           "ledger: set \"ledger\" too\n");
    EXPECT_FALSE(fs::exists(temp.path() / "x.rsp"));
}

TEST(MailerSettings, ReadsTheMailersTable) {
    testing::TempDir temp;
    struct Case {
        const char* toml;
        const char* error;  // after "FILE:"; empty: none
    };
    const Case cases[] = {
        {"[mailers]\nareas = [\"A\", \"B\"]\nfiles = 5\nbytes = 1000\nfiles_per_day = 9\n"
         "bytes_per_day = 9000\nunlisted = true\nunprotected = false\nhours = [\"22:30-06:00\"]\n",
         ""},
        {"[mailers]\nhours = [\"25:00-01:00\"]\n",
         "2: key \"mailers.hours\": \"25:00-01:00\" is not HH:MM-HH:MM (local time, 00:00 to "
         "24:00)"},
        {"[mailers]\nhours = [\"06:00-06:00\"]\n",
         "2: key \"mailers.hours\": \"06:00-06:00\" is an empty window"},
        {"[mailers]\nareas = \"FILES\"\n",
         "2: key \"mailers.areas\": expected a list of area names"},
        {"[mailers]\nfiles = 0\n", "2: key \"mailers.files\": 0 is out of range 1..10000"},
        {"[mailers]\nopen = true\n", "2: key \"mailers.open\": unknown key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        fs::path file = temp.path() / "c.toml";
        Write(file, c.toml);
        Settings s;
        try {
            ApplyConfigFile(file, s);
            EXPECT_STREQ(c.error, "");
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.what(), file.string() + ":" + c.error);
        }
        if (c.error[0] == '\0') {
            EXPECT_EQ(s.mailers.areas, (std::vector<std::string>{"A", "B"}));
            EXPECT_EQ(s.mailers.files, 5u);
            EXPECT_EQ(s.mailers.bytesPerDay, 9000u);
            EXPECT_TRUE(s.mailers.unlisted);
            EXPECT_FALSE(s.mailers.unprotected);
            ASSERT_EQ(s.mailers.hours.size(), 1u);
            EXPECT_TRUE(s.mailers.hours[0].holds(23 * 60));
            EXPECT_TRUE(s.mailers.hours[0].holds(5 * 60 + 59));
            EXPECT_FALSE(s.mailers.hours[0].holds(6 * 60));
            EXPECT_FALSE(s.mailers.hours[0].holds(22 * 60 + 29));
        }
    }
}

TEST(MailerSettings, TheExampleForBinkdReads) {
    Settings s;
    ApplyConfigFile(fs::path(DOORHOST_SOURCE_DIR) / "demo/mailers/doorhost.toml", s);
    EXPECT_EQ(s.mailers.areas, std::vector<std::string>{"FILES"});
    EXPECT_EQ(s.mailers.hours.size(), 2u);
    EXPECT_FALSE(s.mailers.unlisted);
    EXPECT_EQ(s.ledgerFile, "/var/spool/ftn/filereq/filereq.db");  // its daily limits need one
}

}  // namespace
}  // namespace doorhost
