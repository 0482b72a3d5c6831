// A password a caller or a mailer gives reaches no file a session writes, no report and no
// screen: every place is searched for it after a whole call and a mailer's request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/testing/doorhost_call.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost::testing {
namespace {
namespace fs = std::filesystem;

constexpr const char* Password = "F1rst-Pw-8830";
constexpr const char* Guess = "Wr0ng-Gu3ss-1177";

TEST(SecretPasswordsTest, NoPlaceASessionWritesHoldsThePassword) {
    TempDir temp;
    fs::path area = temp.path() / "files";
    fs::create_directories(area);
    std::ofstream(area / "SECRET.ZIP") << "the secret";
    fs::path config = temp.path() / "doorhost.toml";
    fs::path ledger = temp.path() / "state" / "filereq.db";
    std::ofstream(config) << "ledger = \"" << ledger.string() << "\"\n[drives]\nC = \""
                          << (fs::path(DOORHOST_SOURCE_DIR) / "demo").string()
                          << "\"\n[[areas]]\nname = \"FILES\"\ndir = \"" << area.string()
                          << "\"\npassword = \"" << Password
                          << "\"\n[mailers]\nareas = [\"FILES\"]\n";
    ::chmod(config.c_str(), 0600);

    // The password after the name, before it, inside a word, in lines the door refuses for
    // their paths, in an area line, and a wrong one.
    const std::string pw = std::string("!") + Password;
    DoorhostCall door(temp.path() / "call", config);
    std::ofstream(door.callerDir() / "myreq.txt", std::ios::binary)
        << "SECRET.ZIP " << pw << "\r\n"
        << pw << " SECRET.ZIP\r\nSECRET.ZIP" << pw << "\r\nC:\\FILES\\SECRET.ZIP " << pw
        << "\r\nfiles/x" << pw << "\r\nSECRET.ZIP !" << Guess << "\r\n[X" << pw
        << "]\r\nSECRET.ZIP\r\n";
    Launcher launcher;
    launcher.options = {"--charset", "cp437"};
    door.start(launcher);
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("U");
    ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
    EXPECT_EQ(door.runCaller({"sz", "-q", "--", "myreq.txt"}), 0) << door.callerSaid();
    ASSERT_TRUE(door.waitFor("Received "));
    ASSERT_TRUE(door.waitFor("Not allowed: "));
    door.key("\r");
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("D");
    ASSERT_TRUE(door.waitFor("[Y/n] "));
    door.key("Y");
    ASSERT_TRUE(door.waitFor("ZMODEM download: "));
    int received = door.runCaller({"rz", "-q"}, " bytes in ");
    EXPECT_TRUE(received == 0 || door.lostEnd()) << door.callerSaid();
    EXPECT_EQ(ReadFile(door.callerDir() / "SECRET.ZIP"), "the secret");
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    EXPECT_EQ(door.end(), 0);
    const std::string& screen = door.screen();
    for (const char* shown : {"  SECRET.ZIP !***",
                              "m"
                              "C:\\FILES\\SECRET.ZIP !***\r\n",
                              "mfiles/x!***\r\n"})
        EXPECT_NE(screen.find(shown), std::string::npos) << shown << " in " << screen;

    // A mailer's request on the same ledger.
    fs::path mailer = temp.path() / "mailer";
    fs::create_directories(mailer);
    std::ofstream(mailer / "x.req")
        << "SECRET.ZIP " << pw << "\r\nSECRET.ZIP" << pw << "\r\nSECRET.ZIP !" << Guess << "\r\n"
        << pw << "\r\n";
    std::ofstream(mailer / "x.srf")
        << "Sysop Ivan Petrov\nAKA 2:5020/1@fidonet\nBaud 115200\n"
        << "Time -1\nRequestList " << (mailer / "x.req").string() << "\nResponseList "
        << (mailer / "x.rsp").string() << "\nRemoteStatus PROTECTED\nSystemStatus LISTED\n";
    RunResult srif = RunProgram({DOORHOST_BINARY, "srif", "--config", config.string(), "--log-file",
                                 (temp.path() / "srif.log").string(), (mailer / "x.srf").string()});
    EXPECT_EQ(srif.status, 0) << srif.err;

    std::vector<std::pair<std::string, std::string>> places = {
        {"the caller's screen", screen}, {"srif's output", srif.out + srif.err}};
    for (const char* how : {"--csv", "--days=1"}) {
        RunResult report =
            RunProgram({DOORHOST_BINARY, "report", "--config", config.string(), how});
        EXPECT_EQ(report.status, 0) << report.err;
        places.emplace_back(std::string("doorhost report ") + how, report.out + report.err);
    }
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
        fs::path path = entry.path();
        bool theirs =
            path == config || path == mailer / "x.req" || path.parent_path() == door.callerDir();
        if (entry.is_regular_file() && !theirs)
            places.emplace_back(path.string(), ReadFile(path));
    }
    // The node log and doorhost's errors, the ledger and its WAL, srif's log, its results
    // text and response list, the caller's screen and srif's output, two reports.
    EXPECT_GE(places.size(), 10u);
    for (const auto& [where, text] : places)
        for (const char* secret : {Password, Guess})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
}

}  // namespace
}  // namespace doorhost::testing
