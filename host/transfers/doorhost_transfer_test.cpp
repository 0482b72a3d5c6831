// Whole calls to doorhost with the zmodem transfer on the demo system, the caller's own lrzsz
// on his end of the line: what reaches him, what the node does when he hangs up, what the
// session leaves behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "host/base/descriptor.h"
#include "host/testing/doorhost_call.h"
#include "host/testing/processes.h"
#include "host/transfers/program_transfer_test_support.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// How the caller reaches doorhost: on its standard input and output, through his telnet client
// on a socket the BBS hands over, or on a raw link doorhost connects to (--connect).
enum class Line { Stdio, Telnet, RawConnect };

class DoorhostTransferTest : public ProgramTransferTest {
  protected:
    void callerUploadsAndDownloads(Line line, const Batch& batch);
    // The caller's program on the door's line, to its end: its status.
    int callerRuns(DoorhostCall& door, const std::vector<std::string>& arguments) {
        callerStartsOn(door.terminal(), arguments);
        return callerStatus();
    }
    // From the menu: U, his `request` by sz (ZMODEM, the default where he is asked), and back
    // to the menu.
    void uploadsTheRequest(DoorhostCall& door, const std::string& request, bool asked) {
        callerFile("myreq.txt", request);
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("U");
        if (asked) {
            ASSERT_TRUE(door.waitFor("Protocol: Z)MODEM, Y)MODEM [Z] "));
            door.key("\r");
        }
        ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
        int sent = callerRuns(door, {"sz", "-q", "--", "myreq.txt"});
        EXPECT_TRUE(WIFEXITED(sent) && WEXITSTATUS(sent) == 0) << callerSaid();
        ASSERT_TRUE(door.waitFor("Received myreq.txt"));
        door.key("\r");
        ASSERT_TRUE(door.waitFor("Select"));
    }
};

// doorhost with the zmodem transfer on the demo system, the caller on stdio, through his
// telnet client on a socket, or on a raw link doorhost connects to.
void DoorhostTransferTest::callerUploadsAndDownloads(Line line, const Batch& batch) {
    Launcher launcher;
    if (line == Line::Telnet)
        launcher = {.kind = Launcher::Socket,
                    .options = {"--connection", "socket", "--socket-fd", "3"}};
    if (line == Line::RawConnect)
        launcher = {.kind = Launcher::Connect,
                    .options = {"--connection", "socket", "--telnet", "off"}};
    DoorhostCall door(temp.path(), batch.config);
    ASSERT_NO_FATAL_FAILURE(door.start(launcher));
    CallerUploadsAndDownloads(door, batch);
}

TEST_F(DoorhostTransferTest, ADoorhostCallerUploadsAndDownloadsByZmodem) {
    callerUploadsAndDownloads(Line::Stdio, DemoBatch());
}

TEST_F(DoorhostTransferTest, ADoorhostTelnetCallerUploadsAndDownloadsByZmodem) {
    callerUploadsAndDownloads(Line::Telnet, DemoBatch());
}

// A BBS that listens for its door and speaks telnet to the caller itself (ENiGMA½'s socket
// doors): doorhost connects with --connect on a raw link, and a batch dense in 0xFF, CAN, XON
// and XOFF reaches the caller's rz byte for byte.
TEST_F(DoorhostTransferTest, ARawLinkCallerFromAConnectGetsADenseBatchByteForByte) {
    Batch batch = DenseBatch(temp.path());
    callerUploadsAndDownloads(Line::RawConnect, batch);
    std::string log = ReadFile(temp.path() / "node.log");
    EXPECT_NE(log.find(", raw socket 80x25, "), std::string::npos) << log;
}

// With both protocols offered, ZMODEM first: Enter takes it for the upload, and the key
// YMODEM for the batch; the choice is in the node log, and DSZLOG and the batch's line name
// the protocol that ran, not the first offered.
TEST_F(DoorhostTransferTest, ADoorhostCallerChoosesYmodemForTheBatch) {
    if (!Installed("sb") || !Installed("rb"))
        GTEST_SKIP() << "lrzsz's sb and rb are not installed";
    Batch batch = DemoBatch();
    fs::path demo = fs::path(DOORHOST_SOURCE_DIR) / "demo";
    batch.config = temp.path() / "ymodem.toml";
    std::ofstream(batch.config)
        << "[transfer]\nprotocols = [\"zmodem\", \"ymodem\"]\n[drives]\nC = \"" << demo.string()
        << "\"\n[[areas]]\nname = \"DOCS\"\ndir = \"" << (demo / "areas" / "docs").string()
        << "\"\n[[areas]]\nname = \"TEXTS\"\ndir = \"" << (demo / "areas" / "texts").string()
        << "\"\n";
    DoorhostCall door(temp.path(), batch.config);
    ::setenv("DSZLOG", (temp.path() / "DSZLOG").c_str(), 1);
    door.start(Launcher{});
    ::unsetenv("DSZLOG");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(uploadsTheRequest(door, batch.request, true));
    door.key("D");
    ASSERT_TRUE(door.waitFor("[Y/n] "));
    door.key("Y");
    ASSERT_TRUE(door.waitFor("Protocol: Z)MODEM, Y)MODEM [Z] "));
    door.key("y");
    ASSERT_TRUE(door.waitFor("YMODEM download: 3 files, "));
    int received = callerRuns(door, {"rb", "-q"});
    EXPECT_TRUE(WIFEXITED(received) && WEXITSTATUS(received) == 0) << callerSaid();
    ASSERT_TRUE(door.waitFor(" bytes in "));
    for (const auto& [name, source] : batch.files)
        EXPECT_TRUE(fs::exists(callerDir() / name) &&
                    ReadFile(callerDir() / name) == ReadFile(source))
            << name << " did not arrive as it was sent";
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    int status = door.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = ReadFile(temp.path() / "node.log");
    EXPECT_NE(log.find("protocol ZMODEM (the default)"), std::string::npos) << log;
    EXPECT_NE(log.find("protocol YMODEM (the caller's choice)"), std::string::npos) << log;
    EXPECT_NE(log.find("batch download starts: 3 files, "), std::string::npos) << log;
    EXPECT_NE(log.find(" bytes) by YMODEM, 0 failed; request lines: "), std::string::npos) << log;
    std::string dsz = ReadFile(temp.path() / "DSZLOG");
    EXPECT_EQ(std::count(dsz.begin(), dsz.end(), '\n'), 3) << dsz;
    for (std::size_t at = 0; at < dsz.size(); at = dsz.find('\n', at) + 1)
        EXPECT_EQ(dsz[at], 'S') << dsz;
}

// A file the caller's program declines (lrzsz's rz keeps the first of two files of one name,
// and sz says "skipped" and ends well) is not sent for the node log, the ledger and DSZLOG
// alike; the rest of the batch goes.
TEST_F(DoorhostTransferTest, AFileTheCallersProgramDeclinesIsNotCountedSent) {
    fs::path areas = temp.path() / "areas";
    for (const char* area : {"one", "two"}) {
        fs::create_directories(areas / area);
        std::ofstream(areas / area / "same.txt") << area;
    }
    std::ofstream(areas / "one" / "other.txt") << "other";
    Batch batch{temp.path() / "same.toml", "SAME.TXT\r\nOTHER.TXT\r\n", {}};
    std::ofstream(batch.config) << "[drives]\nC = \""
                                << (fs::path(DOORHOST_SOURCE_DIR) / "demo").string()
                                << "\"\n[[areas]]\nname = \"ONE\"\ndir = \""
                                << (areas / "one").string()
                                << "\"\n[[areas]]\nname = \"TWO\"\ndir = \""
                                << (areas / "two").string() << "\"\n";
    fs::path ledger = temp.path() / "filereq.db";
    DoorhostCall door(temp.path(), batch.config);
    ::setenv("DSZLOG", (temp.path() / "DSZLOG").c_str(), 1);
    door.start(Launcher{.options = {"--ledger", ledger.string()}});
    ::unsetenv("DSZLOG");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(uploadsTheRequest(door, batch.request, false));
    door.key("D");
    ASSERT_TRUE(door.waitFor("[Y/n] "));
    door.key("Y");
    ASSERT_TRUE(door.waitFor("ZMODEM download: 3 files, "));
    int received = callerRuns(door, {"rz", "-q"});
    EXPECT_TRUE(WIFEXITED(received) && WEXITSTATUS(received) == 0) << callerSaid();
    ASSERT_TRUE(door.waitFor("2 files, 8 bytes in "));
    ASSERT_TRUE(door.waitFor(", 1 failed."));
    EXPECT_EQ(ReadFile(callerDir() / "same.txt"), "one");
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    int status = door.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    fs::path second = areas / "two" / "same.txt";
    std::string log = ReadFile(temp.path() / "node.log");
    EXPECT_NE(log.find("not sent " + second.string() + ": your terminal program did not take it\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("batch download: 2 sent (8 bytes) by ZMODEM, 1 failed; request lines: "),
              std::string::npos)
        << log;
    std::string dsz = ReadFile(temp.path() / "DSZLOG");
    std::istringstream lines(dsz);
    std::map<std::string, char> letters;
    for (std::string line; std::getline(lines, line);)
        letters[line.substr(line.find(areas.string()),
                            line.rfind(' ') - line.find(areas.string()))] = line.front();
    EXPECT_EQ(letters, (std::map<std::string, char>{{(areas / "one/same.txt").string(), 'z'},
                                                    {(areas / "one/other.txt").string(), 'z'},
                                                    {second.string(), 'E'}}))
        << dsz;
    RunResult report = RunProgram({DOORHOST_BINARY, "report", "--ledger", ledger.string()});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("      1      2      8\n"), std::string::npos) << report.out;
}

// A BBS that is not listening where doorhost is told to connect: one line, and the session
// has failed (the caller is still the BBS's).
TEST_F(DoorhostTransferTest, AConnectNobodyAnswersIsOneLineAndAFailure) {
    std::uint16_t port = 0;
    Descriptor deaf(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    // Bound and not listening: its port is held, and a connect there is refused.
    ASSERT_EQ(::bind(deaf.get(), any, length), 0);
    ASSERT_EQ(::getsockname(deaf.get(), any, &length), 0);
    port = ntohs(address.sin_port);
    fs::create_directories(temp.path() / "system");
    std::string command =
        std::string(DOORHOST_BINARY) + " --system-dir '" + (temp.path() / "system").string() +
        "' --connect 127.0.0.1:" + std::to_string(port) + " --telnet off " + DOORHOST_IMAGE +
        " 2>'" + (temp.path() / "err").string() + "' </dev/null >/dev/null";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(ReadFile(temp.path() / "err"), "doorhost: cannot connect to 127.0.0.1:" +
                                                 std::to_string(port) + ": Connection refused\n");
}

// A hang-up mid-transfer, by the line or by SIGHUP: doorhost stops the program, SIGKILL for
// one that ignores SIGTERM, and the node ends with the hang-up status.
struct HangUp {
    const char* title;
    bool bySignal;
    FILEREQ_PRINTS_AS_TITLE(HangUp)
};
class AHangUpMidTransfer : public DoorhostTransferTest,
                           public ::testing::WithParamInterface<HangUp> {};

TEST_P(AHangUpMidTransfer, KillsTheProgramAndEndsTheNode) {
    const bool bySignal = GetParam().bySignal;
    fs::path programs = temp.path() / "bin";
    fs::path pidFile = programs / "sz.pid";
    fs::create_directories(programs);
    fs::create_symlink(DOORHOST_STAND_IN, programs / "sz");
    ::setenv("DOORHOST_STAND_IN", "hold", 1);
    ::setenv("DOORHOST_STAND_IN_PID", pidFile.c_str(), 1);
    DoorhostCall door(temp.path());
    door.programs = programs;
    ASSERT_NO_FATAL_FAILURE(door.start(Launcher{}));
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("A");
    ASSERT_TRUE(door.waitFor("ZMODEM download:"));
    for (int i = 0; i < 500 && !fs::exists(pidFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t program = 0;
    std::ifstream(pidFile) >> program;
    ASSERT_GT(program, 0);

    if (bySignal)
        ::kill(door.pid(), SIGHUP);
    else
        door.hangUp();
    int status = door.end();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    EXPECT_EQ(::kill(program, 0), -1) << "the program outlived the node";
    std::string log = ReadFile(door.log());
    EXPECT_NE(log.find("stopped: hang-up"), std::string::npos) << log;
    EXPECT_NE(log.find("session ends: hang-up"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(, AHangUpMidTransfer,
                         ::testing::Values(HangUp{"end of input", false}, HangUp{"SIGHUP", true}),
                         testhost::ByTitle());

// What a session leaves in the system directory, however it ends: the node's lock alone (the
// upload, its log and the request list were the session's), while the caller read the name he
// sent his request under.
struct SessionEnd {
    const char* title;
    bool hangsUp;
    FILEREQ_PRINTS_AS_TITLE(SessionEnd)
};
class ASessionThatEnds : public DoorhostTransferTest,
                         public ::testing::WithParamInterface<SessionEnd> {};

TEST_P(ASessionThatEnds, LeavesNothingOfItsOwnInTheSystemDirectory) {
    const bool hangsUp = GetParam().hangsUp;
    DoorhostCall door(temp.path());
    ASSERT_NO_FATAL_FAILURE(door.start(Launcher{}));
    callerFile("my request.txt", "RULES.TXT\r\nC:\\CONFIG.SYS\r\n");
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("U");
    ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
    callerStartsOn(door.terminal(), {"sz", "-q", "--", "my request.txt"});
    callerStatus();
    ASSERT_TRUE(door.waitFor("Received my request.txt, 26 bytes."));
    ASSERT_TRUE(door.waitFor("Not allowed:"));
    ASSERT_TRUE(door.waitFor("ENTER"));
    fs::path system = temp.path() / "system";
    EXPECT_TRUE(fs::exists(system / "reqlist.001")) << "the door's list is gone too early";
    int status = 0;
    if (hangsUp) {
        door.hangUp();
        status = door.end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    } else {
        door.key("\r");
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("q");
        status = door.end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(system))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"doorhost.001.lock"});
    std::string log = ReadFile(door.log());
    EXPECT_NE(log.find("request line \"C:\\CONFIG.SYS\": not allowed: a drive or a directory"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(, ASessionThatEnds,
                         ::testing::Values(SessionEnd{"Q", false},
                                           SessionEnd{"hang-up at the Enter prompt", true}),
                         testhost::ByTitle());

// An upload over the cap: doorhost stops rz and cancels the caller's sz, which would otherwise
// wait a minute with the door's screen drawn on it.
TEST_F(DoorhostTransferTest, ADoorhostCallerOverTheUploadCapIsCancelled) {
    DoorhostCall door(temp.path());
    ASSERT_NO_FATAL_FAILURE(door.start(Launcher{}));
    callerFile("big.txt", std::string(100000, 'x'));
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("U");
    ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
    callerStartsOn(door.terminal(), {"sz", "--", "big.txt"});
    std::optional<int> sent = callerEndsWithin(std::chrono::seconds(20));
    ASSERT_TRUE(sent) << "the caller's sz still waits";
    EXPECT_NE(callerSaid().find("Got ZCAN"), std::string::npos) << callerSaid();
    // His sz had ended before the door spoke again: it swallowed none of the door's text.
    ASSERT_TRUE(door.waitFor("The file is larger than 64 KiB: it was not taken."));
    EXPECT_NE(ReadFile(door.log()).find("upload refused: larger than 64 KiB"), std::string::npos);
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    int status = door.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace doorhost::testing
