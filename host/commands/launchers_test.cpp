// doorhost as each BBS starts a native door, end to end: a whole call with the caller's lrzsz.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/testing/doorhost_call.h"
#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// DOOR32.SYS: comm type, handle, line speed, BBS, user record, name, alias, level, minutes left,
// ANSI, node.
std::string Door32(const std::string& type, const std::string& handle, int node) {
    return type + "\r\n" + handle + "\r\n38400\r\nTest BBS\r\n7\r\nAnn Example\r\nannie\r\n20\r\n" +
           "30\r\n1\r\n" + std::to_string(node) + "\r\n";
}

// DOOR.SYS as Synchronet writes it for a door on the node's own pty: COM0: (local), the node,
// the caller's name, minutes left on line 19, GR (ANSI) and his screen rows.
std::string DoorSys(int node, int rows) {
    return "COM0:\r\n38400\r\n8\r\n" + std::to_string(node) +
           "\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nBob Example\r\nSomewhere\r\n555-0100\r\n555-0101\r\n"
           "\r\n50\r\n3\r\n01/01/26\r\n1800\r\n30\r\nGR\r\n" +
           std::to_string(rows) + "\r\n";
}

struct Row {
    const char* name;
    const char* dropName;
    std::string dropText;
    Launcher launcher;  // the drop file's --drop-file comes first
    // Empty: the BBS gives --charset; else the caller's terminal answers the cursor probe.
    std::string probeAnswer;
    std::string session;  // what the node log says of the caller's line
};

const std::string Cp437Answer = "\x1b[1;3R";  // the probe's character took two columns
const std::string Utf8Answer = "\x1b[1;2R";

const Row Rows[] = {
    // Synchronet, I/O Method "Socket": DOOR32.SYS names the telnet socket it leaves open, and
    // standard input and output are /dev/null.
    {"SynchronetSocket",
     "DOOR32.SYS",
     Door32("2", "7", 3),
     {.kind = Launcher::Socket, .socketFd = 7, .options = {}},
     Cp437Answer,
     "node 3 info: session starts: Ann Example, ANSI, CP437, socket 80x25"},
    // Synchronet, I/O Method "Standard": comm type 0 and handle -1. Synchronet runs it on a
    // pty (the next row); here on pipes, as a BBS or wrapper that pipes its stdio doors does.
    {"SynchronetStdio",
     "DOOR32.SYS",
     Door32("0", "-1", 4),
     {.kind = Launcher::Pipes, .options = {}},
     Cp437Answer,
     "node 4 info: session starts: Ann Example, ANSI, CP437, stdio 80x25"},
    // Synchronet's pty with DOOR.SYS: COM0: is local, and still no console; a UTF-8 caller.
    {"SynchronetPtyDoorSys",
     "DOOR.SYS",
     DoorSys(5, 40),
     {.kind = Launcher::Pty, .rows = 40, .columns = 100, .options = {}},
     Utf8Answer,
     "node 5 info: session starts: Bob Example, ANSI, UTF-8, stdio 100x40"},
    // Mystic (D3): its lower-case door32.sys names the socket; standard input is closed.
    {"Mystic",
     "door32.sys",
     Door32("2", "3", 6),
     {.kind = Launcher::Socket, .socketFd = 3, .standardInputClosed = true, .options = {}},
     Cp437Answer,
     "node 6 info: session starts: Ann Example, ANSI, CP437, socket 80x25"},
    // ENiGMA½ abracadabra, io: stdio: comm type 2 with handle -1 on node-pty's pty; its
    // CP437 mode.
    {"EnigmaStdio",
     "DOOR32.SYS",
     Door32("2", "-1", 7),
     {.kind = Launcher::Pty, .options = {"--charset", "cp437"}},
     "",
     "node 7 info: session starts: Ann Example, ANSI, CP437, stdio 80x25"},
    // ENiGMA½ abracadabra, io: socket: doorhost connects to {srvPort}, a raw link (ENiGMA½
    // speaks telnet to the caller itself).
    {"EnigmaSocket",
     "DOOR32.SYS",
     Door32("2", "-1", 8),
     {.kind = Launcher::Connect, .options = {"--telnet", "off", "--charset", "cp437"}},
     "",
     "node 8 info: session starts: Ann Example, ANSI, CP437, raw socket 80x25"},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class LauncherTest : public ::testing::TestWithParam<Row> {};

// Menu, A (the list by ZMODEM), U by the caller's sz, D, the results, Y, the batch of files
// dense in 0xFF, CAN, XON and XOFF by his rz, Q: every file arrives byte for byte.
TEST_P(LauncherTest, AWholeCallWithTheCallersLrzsz) {
    if (!Installed("sz") || !Installed("rz"))
        GTEST_SKIP() << "lrzsz is not installed";
    const Row& row = GetParam();
    TempDir temp;
    fs::path drop = temp.path() / row.dropName;
    std::ofstream(drop, std::ios::binary) << row.dropText;
    Launcher launcher = row.launcher;
    launcher.options.insert(launcher.options.begin(), {"--drop-file", drop.string()});
    Batch batch = DenseBatch(temp.path());
    DoorhostCall door(temp.path(), batch.config);
    door.probeAnswer = row.probeAnswer;
    ASSERT_NO_FATAL_FAILURE(door.start(launcher));
    CallerUploadsAndDownloads(door, batch, true);
    std::string log = ReadFile(door.log());
    EXPECT_NE(log.find(row.session), std::string::npos) << log;
    if (door.lostEnds() > 0)
        std::cout << "the caller's rz stopped " << door.lostEnds()
                  << " times: the host's closing OO was lost on the pty\n";
}

INSTANTIATE_TEST_SUITE_P(Bbs, LauncherTest, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

// Only DORINFO1.DEF to DORINFO9.DEF name the node; the names BBSes read differently need the
// sysop's --node, and without one doorhost refuses to start.
TEST(DoorhostDorinfo, TheNodeFromTheNameOrFromTheSysop) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string said;  // in the node log, or on standard error when refused
    };
    const Case cases[] = {
        {"DORINFO2.DEF", {}, 4, "node 2 info: session starts: CAROL EXAMPLE"},
        {"DORINFO9.DEF", {"--node", "4"}, 4, "node 4 info: session starts: CAROL EXAMPLE"},
        {"DORINFO10.DEF", {"--node", "10"}, 4, "node 10 info: session starts: CAROL EXAMPLE"},
        {"DORINFO1A.DEF", {"--node", "26"}, 4, "node 26 info: session starts: CAROL EXAMPLE"},
        {"DORINFO0.DEF",
         {},
         2,
         "doorhost: DORINFO0.DEF: the name tells no node (only DORINFO1.DEF to DORINFO9.DEF do): "
         "give --node N, or node = N in the configuration\n"},
        {"DORINFO1A.DEF",
         {},
         2,
         "doorhost: DORINFO1A.DEF: the name tells no node (only DORINFO1.DEF to DORINFO9.DEF do): "
         "give --node N, or node = N in the configuration\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.options.empty() ? "" : " --node"));
        TempDir temp;
        fs::path config = temp.path() / "door.toml", log = temp.path() / "node.log";
        std::ofstream(config) << "system_dir = \"" << temp.path().string() << "\"\n";
        fs::path drop = temp.path() / c.name;
        std::ofstream(drop)
            << "BBS\r\nS\r\nO\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nCAROL\r\nEXAMPLE\r\n"
               "X\r\n1\r\n20\r\n15\r\n";
        std::vector<std::string> command = {DOORHOST_BINARY, "--config",   config.string(),
                                            "--log-file",    log.string(), "--drop-file",
                                            drop.string(),   "--charset",  "cp437"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.push_back(DOORHOST_IMAGE);
        RunResult r = RunProgram(command);  // standard input at its end: a hang-up
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2)
            EXPECT_EQ(r.err, c.said);
        else
            EXPECT_NE(ReadFile(log).find(c.said), std::string::npos) << ReadFile(log);
    }
}

}  // namespace
}  // namespace doorhost::testing
