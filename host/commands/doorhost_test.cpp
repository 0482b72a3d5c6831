// doorhost with build/filereq.so on the demo system, end to end under a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "host/connections/telnet_codec.h"
#include "host/ledger/sqlite.h"
#include "host/ledger/sqlite_ledger.h"
#include "host/node/node_lock.h"
#include "host/testing/pty_session.h"
#include "tests/door_screens.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

const fs::path Demo = fs::path(DOORHOST_SOURCE_DIR) / "demo";

const std::string MenuScreen = testhost::MenuScreen(true, true, true);

class DoorhostTest : public ::testing::Test {
  protected:
    std::vector<std::string> Command(std::vector<std::string> options) {
        std::vector<std::string> command = {
            DOORHOST_BINARY,  "--config",           (Demo / "doorhost.toml").string(),
            "--download-dir", downloads().string(), "--log-file",
            log().string(),   "--summary-pause",    "0",
            "--ledger",       ledger().string()};
        // A system directory of its own: tests run in parallel, and a node is one session's.
        if (std::find(options.begin(), options.end(), "--system-dir") == options.end()) {
            fs::create_directories(temp.path() / "system");
            options.insert(options.begin(), {"--system-dir", (temp.path() / "system").string()});
        }
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {DOORHOST_IMAGE, "/A=C:\\LISTS\\ALLFILES.TXT",
                                       "/n=c:\\lists\\newfiles.txt", "/E=C:\\LISTS\\REQUEST.TXT"});
        return command;
    }
    fs::path downloads() const { return temp.path() / "downloads"; }
    fs::path ledger() const { return temp.path() / "filereq.db"; }
    fs::path log() const { return temp.path() / "node.log"; }

    TempDir temp;
};

TEST_F(DoorhostTest, ShowsTheTitleBoxAndTheMenuAsAWholeScreen) {
    PtySession door(Command({"--charset", "utf8"}));
    ASSERT_TRUE(door.waitForScreen("Select:")) << door.screen().text();
    EXPECT_EQ(door.screen().text(), MenuScreen);
    EXPECT_EQ(door.screen().cursorRow(), 18);
    EXPECT_EQ(door.screen().cursorColumn(), 30);
    door.send("q");
    EXPECT_EQ(door.waitExit(), 0);
}

TEST_F(DoorhostTest, AThenQCopiesTheListAndLeavesTheTerminalAsItWas) {
    PtySession door(Command({"--charset", "utf8", "--log-level", "debug"}));
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.send("A");
    ASSERT_TRUE(door.waitForOutput("saved as allfiles.txt")) << door.output();
    EXPECT_EQ(ReadFile(downloads() / "allfiles.txt"), ReadFile(Demo / "lists" / "allfiles.txt"));
    door.send("q");
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_TRUE(SameModes(door.modesNow(), door.modesAtStart()));

    std::string logText = ReadFile(log());
    EXPECT_NE(logText.find("node 1 info: sent "), std::string::npos) << logText;
    EXPECT_NE(logText.find("heap: 0 blocks (0 bytes) still held by the door"), std::string::npos)
        << logText;
    EXPECT_NE(logText.find("session ends: the caller left the door (status 0)"), std::string::npos);
}

TEST_F(DoorhostTest, ASecondDownloadGetsANumberedName) {
    PtySession door(Command({}));
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.send("a");
    ASSERT_TRUE(door.waitForOutput("saved as allfiles.txt"));
    door.send("a");
    ASSERT_TRUE(door.waitForOutput("saved as allfiles.1.txt")) << door.output();
    door.send("n");
    ASSERT_TRUE(door.waitForOutput("saved as newfiles.txt"));
    door.send("q");
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(ReadFile(downloads() / "allfiles.1.txt"), ReadFile(downloads() / "allfiles.txt"));
}

TEST_F(DoorhostTest, AHangUpEndsTheNodeWithItsStatus) {
    PtySession door(Command({}));
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.hangUp();
    // How soon it ends is bench/hangup's to measure.
    std::optional<int> status = door.waitExit(3s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 4);
    EXPECT_NE(ReadFile(log()).find("session ends: hang-up"), std::string::npos) << ReadFile(log());
    // The ledger has the session's end too, though the node ended from inside the door.
    Database ledgerDb(ledger());
    Statement session(ledgerDb, "SELECT caller, status, how FROM sessions");
    ASSERT_TRUE(session.step());
    EXPECT_EQ(session.text(0), "Demo Caller");
    EXPECT_EQ(session.integer(1), 4);
    EXPECT_EQ(session.text(2).rfind("hang-up (", 0), 0u) << session.text(2);
}

// The caller's first screen never waits for the ledger; with none kept, nothing is made.
TEST_F(DoorhostTest, TheFirstScreenComesBeforeTheLedgerIsOpened) {
    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "a ledger" : "--no-ledger");
        fs::remove(ledger());
        std::vector<std::string> options;
        if (!kept)
            options.push_back("--no-ledger");
        PtySession door(Command(options));
        ASSERT_TRUE(door.waitForScreen("Select:"));
        EXPECT_FALSE(fs::exists(ledger()));
        door.send("q");
        EXPECT_EQ(door.waitExit(), 0);
        ASSERT_EQ(fs::exists(ledger()), kept);
        if (!kept)
            continue;
        Database ledgerDb(ledger());
        Statement session(ledgerDb, "SELECT caller, status, how FROM sessions");
        ASSERT_TRUE(session.step());
        EXPECT_EQ(session.text(0), "Demo Caller");
        EXPECT_EQ(session.integer(1), 0);
        EXPECT_EQ(session.text(2), "the caller left the door");
    }
}

// Another node (here the test) holds the ledger's lock while the session wants it: a hang-up
// (on a pty: SIGHUP and the line closed) ends the wait and the node at once, its lock freed.
TEST_F(DoorhostTest, AHangUpEndsAWaitForTheLedgersLock) {
    OpenLedgerDatabase(ledger(), std::chrono::seconds(1));
    Database other(ledger());
    other.execute("BEGIN IMMEDIATE");
    PtySession door(Command({}));
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.send("a");  // the list: counted in the ledger before it goes
    ASSERT_TRUE(door.readUntil(
        [&] { return ReadFile(log()).find("menu function 32") != std::string::npos; }));
    std::this_thread::sleep_for(300ms);  // into the wait
    door.hangUp();
    // The ledger's busy time-out is 10 s.
    std::optional<int> status = door.waitExit(3s);
    ASSERT_TRUE(status.has_value()) << ReadFile(log());
    EXPECT_EQ(*status, 4);
    std::string logged = ReadFile(log());
    EXPECT_NE(logged.find("database is locked"), std::string::npos) << logged;
    EXPECT_NE(logged.find("session ends: hang-up"), std::string::npos) << logged;
    NodeLock again(temp.path() / "system", 1);
    EXPECT_EQ(again.result(), NodeLock::Result::Held) << again.why();
    other.execute("ROLLBACK");
}

// Another node (here the test) holds the area index's lock, as while it rebuilds an area, when
// the session's request needs an entry made current: the session waits for it, and a hang-up or
// a signal ends that wait and the node at once, as at the ledger's lock.
TEST_F(DoorhostTest, AHangUpOrASignalEndsAWaitForTheAreaIndexsLock) {
    struct Case {
        const char* what;
        void (PtySession::*end)();
        int status;
        const char* logged;
    };
    const Case cases[] = {
        {"a hang-up", &PtySession::hangUp, 4, "session ends: hang-up"},
        {"SIGTERM", &PtySession::terminate, 128 + 15, "session ends: stopped by signal 15"},
    };
    fs::path system = temp.path() / "system";
    fs::path index = system / "filereq-index.db";
    fs::create_directories(system);
    RunResult made = RunProgram({DOORHOST_BINARY, "index", "--config",
                                 (Demo / "doorhost.toml").string(), "--index", index.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    fs::path request = temp.path() / "request.txt";
    std::ofstream(request) << "RULES.TXT\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log());
        Database other(index);
        other.execute("UPDATE areas SET settled = 0");  // each entry is to be made again
        other.execute("BEGIN IMMEDIATE");
        PtySession door(Command({"--log-level", "debug"}));
        ASSERT_TRUE(door.waitForScreen("Select:"));
        door.send("U");
        ASSERT_TRUE(door.waitForOutput("Local upload:")) << door.output();
        door.send(request.string() + "\r");
        ASSERT_TRUE(door.waitForScreen("Select:"));
        door.send("D");
        // The lines held before the wait reach the log while it lasts.
        ASSERT_TRUE(door.readUntil([&] {
            return ReadFile(log()).find("area index: area DOCS: its entry is older") !=
                   std::string::npos;
        })) << ReadFile(log());
        (door.*c.end)();
        // The index's busy time-out is two minutes: this only guards against a hang.
        std::optional<int> status = door.waitExit(20s);
        ASSERT_TRUE(status.has_value()) << ReadFile(log());
        EXPECT_EQ(*status, c.status);
        std::string logged = ReadFile(log());
        EXPECT_NE(logged.find("database is locked; area DOCS is not looked at: the session is "
                              "ending"),
                  std::string::npos)
            << logged;
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        other.execute("ROLLBACK");
    }
}

TEST_F(DoorhostTest, TheReportSaysWhyItCannotRun) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--ledger", ledger().string()},
         1,
         "doorhost report: " + ledger().string() +
             ": no ledger there (doorhost makes it at the first call)\n"},
        {{}, 2, "doorhost report: give --config FILE or --ledger FILE\n"},
        {{"--days", "0", "--ledger", ledger().string()}, 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {DOORHOST_BINARY, "report"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        RunResult result = RunProgram(command);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err);
        }
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(DoorhostTest, ASignalStopsTheNodeAndPutsTheTerminalBack) {
    PtySession door(Command({}));
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.terminate();
    EXPECT_EQ(door.waitExit(), 128 + 15);
    EXPECT_TRUE(SameModes(door.modesNow(), door.modesAtStart()));
    // In plain colours, and so is what the terminal shows after the door.
    EXPECT_NE(door.output().find("\x1b[0m\r\n\r\nThe sysop ended the session."), std::string::npos)
        << door.output();
}

// A door that dies of a fault still leaves the sysop's terminal as it was, with or without the
// sanitizers' own report, and its last output before it.
TEST_F(DoorhostTest, ADoorThatCrashesPutsTheTerminalBack) {
    PtySession door({DOORHOST_BINARY, "--config", (Demo / "doorhost.toml").string(), "--log-file",
                     log().string(), "--system-dir", temp.path().string(), "--ledger",
                     ledger().string(), std::string(DOORHOST_FIXTURES) + "/crashes.so"});
    std::optional<int> status = door.waitExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(SameModes(door.modesNow(), door.modesAtStart()));
    // What it printed last was held for its next wait, and still reached the caller.
    EXPECT_NE(door.output().find("Last words\r\n"), std::string::npos) << door.output();
}

// A cursor key at the menu is not the ESC that leaves; ESC alone is.
TEST_F(DoorhostTest, ACursorKeyIsNotEscape) {
    PtySession door(Command({}));
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.send("\x1b[A\x1bOB");
    EXPECT_FALSE(door.waitExit(500ms).has_value());
    door.send("\x1b");
    EXPECT_EQ(door.waitExit(), 0);
}

// What the caller's terminal receives of the frame's corner, by charset and colour.
TEST_F(DoorhostTest, CharsetAndColoursOfTheCaller) {
    struct Case {
        std::vector<std::string> options;
        std::string present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {{"--charset", "utf8"}, "\x1b[0;1;34m\xE2\x94\x8C", {"\xDA"}},
        {{"--charset", "cp437"}, "\x1b[0;1;34m\xDA", {"\xE2\x94\x8C"}},
        {{"--charset", "cp437", "--plain"}, "\r\n \xDA\xC4", {"\x1b[0;", "\x05", "\x1b[2J"}},
    };
    for (const Case& c : cases) {
        PtySession door(Command(c.options));
        ASSERT_TRUE(door.waitForOutput("Select: ")) << door.output();
        door.send("q");
        EXPECT_EQ(door.waitExit(), 0);
        EXPECT_NE(door.output().find(c.present), std::string::npos) << c.options.back();
        for (const std::string& a : c.absent)
            EXPECT_EQ(door.output().find(a), std::string::npos) << c.options.back();
    }
}

// U, the local path of a request, Enter after the refusals, D, the results, Y: the files arrive
// and the request's files are gone.
TEST_F(DoorhostTest, ARequestFromUploadToDownload) {
    fs::path system = temp.path() / "system";
    fs::create_directories(system);
    fs::path request = temp.path() / "myrequest.txt";
    // A magic name, a name the system lacks, a plain name and a wildcard.
    std::ofstream(request)
        << "[DOCS]\r\nRULES.TXT\r\nALLFILES\r\nNOSUCH.ZIP\r\n[TEXTS]\r\n*.TXT\r\n..\\NOTES.TXT\r\n";
    ::setenv("DSZLOG", (temp.path() / "DSZLOG").c_str(), 1);
    PtySession door(Command({"--system-dir", system.string(), "--node", "7"}));
    ::unsetenv("DSZLOG");
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.send("U");
    ASSERT_TRUE(door.waitForOutput("Local upload:")) << door.output();
    door.send(request.string() + "\r");
    ASSERT_TRUE(door.waitForScreen("Not allowed: ..\\NOTES.TXT")) << door.screen().text();
    door.send("\r");
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.send("D");
    ASSERT_TRUE(door.waitForOutput("? [Y/n] ")) << door.screen().text();
    EXPECT_NE(door.screen().text().find("  RULES.TXT                     found, 123 bytes"),
              std::string::npos)
        << door.screen().text();
    EXPECT_NE(door.screen().text().find("  *.TXT                         2 files, 245 bytes"),
              std::string::npos);
    EXPECT_NE(door.screen().text().find("  NOSUCH.ZIP                    not found"),
              std::string::npos);
    door.send("Y");
    ASSERT_TRUE(door.waitForOutput("4 files, 996 bytes in ")) << door.output();
    door.send("q");
    EXPECT_EQ(door.waitExit(), 0);
    for (const char* name : {"rules.txt", "allfiles.txt", "haiku.txt", "sysop.txt"})
        EXPECT_TRUE(fs::exists(downloads() / name)) << name;
    EXPECT_FALSE(fs::exists(system / "reqlist.007"));
    EXPECT_FALSE(fs::exists(system / "FileReq.007"));
    std::string logText = ReadFile(log());
    EXPECT_NE(logText.find("request line \"*.TXT\": 2 files, 245 bytes"), std::string::npos)
        << logText;
    EXPECT_NE(logText.find("batch download: 4 sent (996 bytes), 0 failed; request lines: 3 found, "
                           "1 not found\n"),
              std::string::npos)
        << logText;
    std::string dsz = ReadFile(temp.path() / "DSZLOG");
    EXPECT_NE(dsz.find("S    123 "), std::string::npos) << dsz;
    EXPECT_NE(dsz.find("/areas/docs/rules.txt -1\r\n"), std::string::npos) << dsz;

    // The sysop's report of the call, from the ledger the configuration names.
    RunResult report = RunProgram({DOORHOST_BINARY, "report", "--ledger", ledger().string()});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("Most requested names\n"
                              "  Name        Times  Callers\n"
                              "  *.TXT           1        1\n"
                              "  ALLFILES        1        1\n"
                              "  NOSUCH.ZIP      1        1\n"
                              "  RULES.TXT       1        1\n"
                              "\n"
                              "Most requested names not found\n"
                              "  Name        Times  Callers\n"
                              "  NOSUCH.ZIP      1        1\n"
                              "\n"),
              std::string::npos)
        << report.out;
    EXPECT_NE(report.out.find("  magic ALLFILES      1    628\n"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("  Demo Caller      1      4    996\n"), std::string::npos)
        << report.out;
}

// On a connection from a BBS the local upload prompt would read the host's files for a caller.
// The BBS's pty is put in raw mode (a key needs no Enter) and back as it was.
TEST_F(DoorhostTest, NoLocalUploadOnAStdioConnection) {
    fs::path system = temp.path() / "system";
    fs::create_directories(system);
    PtySession door(
        Command({"--system-dir", system.string(), "--connection", "stdio", "--transfer", "local"}));
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.send("U");
    ASSERT_TRUE(door.waitForOutput("Local uploads are only for the sysop's console."))
        << door.output();
    EXPECT_EQ(door.output().find("Local upload:"), std::string::npos);
    door.send("\rq");
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_TRUE(SameModes(door.modesNow(), door.modesAtStart()));
    EXPECT_FALSE(fs::exists(system / "FileLog.001"));
    EXPECT_FALSE(fs::exists(system / "FileReq.001"));
}

// A BBS that runs the door on the caller's pty: with any drop file it is a stdio caller with the
// zmodem transfer, never the sysop's console, even where the file says "local" (COM0:, comm
// type 0); the console's local upload would read the host's files for him.
TEST_F(DoorhostTest, ACallerOnTheBbssPtyIsNeverTheConsole) {
    struct Case {
        std::string name, text;
    };
    const Case cases[] = {
        {"DOOR.SYS", "COM0:\r\n38400\r\n8\r\n2\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nBob\r\n"},
        {"DOOR32.SYS", "0\r\n-1\r\n38400\r\nBBS\r\n1\r\nAnn\r\nann\r\n10\r\n30\r\n1\r\n2\r\n"},
        {"DOOR32.SYS", "1\r\n0\r\n38400\r\nBBS\r\n1\r\nAnn\r\nann\r\n10\r\n30\r\n1\r\n2\r\n"},
        {"DORINFO2.DEF", "BBS\r\nS\r\nO\r\nCOM0\r\n0\r\n0\r\nCAROL\r\nEXAMPLE\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.text.substr(0, 5));
        fs::path drop = temp.path() / c.name;
        std::ofstream(drop) << c.text;
        fs::remove(log());
        PtySession door(Command({"--drop-file", drop.string()}));
        ASSERT_TRUE(door.waitForScreen("Select:")) << door.screen().text();
        door.send("U");
        // rz's first header: the caller's own program is asked for the file.
        ASSERT_TRUE(
            door.waitForOutput("**\x18"
                               "B0100"))
            << door.output();
        EXPECT_NE(door.output().find("ZMODEM upload:"), std::string::npos);
        EXPECT_EQ(door.output().find("Local upload:"), std::string::npos);
        door.hangUp();
        door.waitExit();
        EXPECT_NE(ReadFile(log()).find(", stdio 80x25"), std::string::npos) << ReadFile(log());
    }
    // The console with a drop file is the sysop's to ask for, and only for a local caller.
    fs::path door32 = temp.path() / "DOOR32.SYS";
    std::ofstream(door32) << "1\r\n0\r\n38400\r\nBBS\r\n1\r\nAnn\r\nann\r\n10\r\n30\r\n1\r\n1\r\n";
    RunResult console =
        RunProgram(Command({"--drop-file", door32.string(), "--connection", "console"}));
    EXPECT_EQ(console.status, 2);
    EXPECT_EQ(console.err,
              "doorhost: --connection console: the drop file says the caller is remote, and the "
              "console is for the sysop at this terminal (a BBS's pty or pipes are --connection "
              "stdio)\n");
    PtySession local(
        Command({"--drop-file", (temp.path() / "DOOR.SYS").string(), "--connection", "console"}));
    ASSERT_TRUE(local.waitForScreen("Select:"));
    local.send("U");
    ASSERT_TRUE(local.waitForOutput("Local upload:")) << local.output();
    local.hangUp();
    local.waitExit();
}

// DOOR32.SYS naming a socket the BBS did not pass: one warning that says what it must pass, and
// the caller on standard input and output.
TEST_F(DoorhostTest, ADoor32SocketThatIsNotOpenIsAStdioCaller) {
    for (const char* handle : {"77", "2"}) {
        SCOPED_TRACE(handle);
        fs::path door32 = temp.path() / "DOOR32.SYS";
        std::ofstream(door32) << "2\r\n"
                              << handle
                              << "\r\n38400\r\nBBS\r\n1\r\nAnn\r\nann\r\n10\r\n30\r\n1\r\n2\r\n";
        fs::remove(log());
        PtySession door(Command({"--drop-file", door32.string()}));
        ASSERT_TRUE(door.waitForScreen("Select:")) << door.screen().text();
        door.send("q");
        EXPECT_EQ(door.waitExit(), 0);
        std::string why = std::string(handle) == "2"
                              ? "is standard error, not a socket of the caller's"
                              : "is not open";
        std::string logText = ReadFile(log());
        EXPECT_NE(logText.find("node 2 warning: " + door32.string() + ":2: comm handle " + handle +
                               " " + why +
                               ": serving the caller on standard input and output (the BBS must "
                               "pass the caller's socket, open across the exec, or write comm type "
                               "0 for a stdio door)\n"),
                  std::string::npos)
            << logText;
        EXPECT_NE(logText.find(", stdio 80x25"), std::string::npos) << logText;
    }
}

// A drop file that is a FIFO nobody writes: refused at once, with no path for the caller.
TEST_F(DoorhostTest, ADropFileFifoIsRefusedAtOnce) {
    fs::path fifo = temp.path() / "DOOR32.SYS";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunResult r = RunProgram(Command({"--drop-file", fifo.string()}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "doorhost: DOOR32.SYS: cannot read the drop file: a FIFO, not a regular file\n");
    EXPECT_NE(ReadFile(log()).find("error: " + fifo.string() + ": cannot read the drop file"),
              std::string::npos)
        << ReadFile(log());
}

// A BBS's pty tells the caller's window, unless an option says otherwise, and a resize is
// followed.
TEST_F(DoorhostTest, AStdioCallerOnAPtyHasItsWindowSize) {
    struct Case {
        std::vector<std::string> options;
        std::string size;
    };
    const Case cases[] = {
        {{}, "stdio 132x50"},
        {{"--rows", "30"}, "stdio 132x30"},
        {{"--columns", "100"}, "stdio 100x50"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = {"--connection", "stdio",       "--charset",
                                            "cp437",        "--log-level", "debug"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        PtySession door(Command(options), 50, 132);
        ASSERT_TRUE(door.waitForOutput("Select: ")) << door.output();
        EXPECT_NE(ReadFile(log()).find(", " + c.size + ","), std::string::npos) << ReadFile(log());
        if (c.options.empty()) {
            door.resize(40, 100);
            EXPECT_TRUE(door.readUntil([&] {
                return ReadFile(log()).find("the caller's window is now 100x40") !=
                       std::string::npos;
            })) << ReadFile(log());
        }
        door.send("q");
        EXPECT_EQ(door.waitExit(), 0);
        fs::remove(log());
    }
}

// Without --charset a stdio caller's terminal is asked where the cursor is after one UTF-8
// character; the answer and the keys typed with it are told apart.
TEST_F(DoorhostTest, TheCharsetProbeOnAStdioCaller) {
    struct Case {
        std::string answer;
        std::string charset;
        std::string corner;
    };
    const Case cases[] = {
        {"\x1b[3;2R", "UTF-8: the cursor probe", "\xE2\x94\x8C"},
        {"\x1b[3;3R", "CP437: the cursor probe", "\x1b[0;1;34m\xDA"},
        {"", "CP437: no answer to the cursor probe", "\x1b[0;1;34m\xDA"},
    };
    for (const Case& c : cases) {
        PtySession door(Command({"--connection", "stdio"}));
        ASSERT_TRUE(door.waitForOutput("\r\xC3\xA9\x1b[6n")) << door.output();
        // Q, typed with the answer, is the menu's.
        door.send(c.answer + "q");
        EXPECT_EQ(door.waitExit(), 0);
        EXPECT_NE(door.output().find("Select: "), std::string::npos) << door.output();
        EXPECT_NE(door.output().find(c.corner), std::string::npos) << c.charset;
        EXPECT_NE(ReadFile(log()).find("charset " + c.charset), std::string::npos)
            << ReadFile(log());
        fs::remove(log());
    }
}

// Thirty refused lines on 24 rows: the first screen and the host's pause, then the rest.
TEST_F(DoorhostTest, ThePauseAtTwentyFourRows) {
    fs::path request = temp.path() / "refused.txt";
    {
        std::ofstream out(request);
        for (int i = 1; i <= 30; ++i) out << "C:\\F" << (i < 10 ? "0" : "") << i << ".TXT\r\n";
    }
    PtySession door(Command({}), 24, 80);
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.send("U");
    ASSERT_TRUE(door.waitForOutput("Local upload:")) << door.output();
    door.send(request.string() + "\r");
    ASSERT_TRUE(door.waitForScreen("-- More --")) << door.screen().text();
    EXPECT_EQ(door.screen().row(23).substr(0, 10), "-- More --");
    std::string first = door.screen().text();
    EXPECT_NE(first.find("Not allowed: C:\\F01.TXT"), std::string::npos) << first;
    EXPECT_EQ(first.find("F30.TXT"), std::string::npos) << first;
    EXPECT_EQ(first.find("Press [ENTER]"), std::string::npos) << first;
    // Each key goes on, and the prompt is gone from the screen.
    for (int pauses = 1; door.screen().text().find("Press [ENTER]") == std::string::npos;
         ++pauses) {
        ASSERT_LE(pauses, 3) << door.screen().text();
        std::size_t before = door.output().size();
        door.send(" ");
        ASSERT_TRUE(door.readUntil([&] {
            std::string_view since = std::string_view(door.output()).substr(before);
            return since.find("-- More --") != std::string_view::npos ||
                   since.find("continue.") != std::string_view::npos;
        })) << door.screen().text();
    }
    EXPECT_NE(door.screen().text().find("Not allowed: C:\\F30.TXT"), std::string::npos);
    EXPECT_EQ(door.screen().text().find("-- More --"), std::string::npos) << door.screen().text();
    door.send("\r");
    ASSERT_TRUE(door.readUntil(
        [&] { return door.output().rfind("Select: ") > door.output().find("continue."); }));
    door.send("q");
    EXPECT_EQ(door.waitExit(), 0);
}

// A hang-up at the upload prompt: the private upload directory goes with the node.
TEST_F(DoorhostTest, AHangUpDuringAnUploadLeavesNoPrivateDirectory) {
    fs::path tmp = temp.path() / "tmp";
    fs::create_directories(tmp);
    std::vector<std::string> command = Command({});
    command.insert(command.begin(), {"/usr/bin/env", "TMPDIR=" + tmp.string()});
    PtySession door(command);
    ASSERT_TRUE(door.waitForScreen("Select:"));
    door.send("U");
    ASSERT_TRUE(door.waitForOutput("Local upload:")) << door.output();
    EXPECT_FALSE(fs::is_empty(tmp));
    door.hangUp();
    EXPECT_EQ(door.waitExit(), 4);
    EXPECT_TRUE(fs::is_empty(tmp));
}

// A second session on a node that is in use is refused; another node is not.
TEST_F(DoorhostTest, ANodeInUseRefusesASecondSession) {
    fs::path system = temp.path() / "system";
    fs::create_directories(system);
    PtySession first(Command({"--system-dir", system.string(), "--node", "3"}));
    ASSERT_TRUE(first.waitForScreen("Select:"));
    RunResult second = RunProgram(Command({"--system-dir", system.string(), "--node", "3"}));
    EXPECT_EQ(second.status, 6);
    EXPECT_EQ(second.err, "doorhost: node 3 is in use by another session (" +
                              (system / "doorhost.003.lock").string() + ")\n");
    EXPECT_EQ(second.out, "\r\nNode 3 is busy with another caller; please call again later.\r\n");
    PtySession other(Command({"--system-dir", system.string(), "--node", "4"}));
    ASSERT_TRUE(other.waitForScreen("Select:"));
    for (PtySession* door : {&first, &other}) {
        door->send("q");
        EXPECT_EQ(door->waitExit(), 0);
    }
}

// Two nodes on one system directory upload at the same moment: each gets its own request.
TEST_F(DoorhostTest, TwoNodesUploadingAtOnceKeepTheirRequestsApart) {
    fs::path system = temp.path() / "system";
    fs::create_directories(system);
    struct Node {
        std::string number, wants, notWanted;
    };
    const Node nodes[] = {{"1", "RULES.TXT", "HAIKU.TXT"}, {"2", "HAIKU.TXT", "RULES.TXT"}};
    std::vector<std::unique_ptr<PtySession>> doors;
    for (const Node& node : nodes) {
        fs::path request = temp.path() / ("request" + node.number + ".txt");
        std::ofstream(request) << node.wants << "\r\n";
        doors.push_back(std::make_unique<PtySession>(
            Command({"--system-dir", system.string(), "--node", node.number})));
        ASSERT_TRUE(doors.back()->waitForScreen("Select:"));
        doors.back()->send("U");
        ASSERT_TRUE(doors.back()->waitForOutput("Local upload:"));
    }
    for (int i = 0; i < 2; ++i)
        doors[i]->send((temp.path() / ("request" + nodes[i].number + ".txt")).string() + "\r");
    for (int i = 0; i < 2; ++i) {
        PtySession& door = *doors[i];
        ASSERT_TRUE(door.readUntil([&] {
            return door.output().rfind("Select: ") > door.output().find("Local upload:");
        })) << door.screen().text();
        door.send("D");
        ASSERT_TRUE(door.waitForOutput("? [Y/n] ")) << door.screen().text();
        EXPECT_NE(door.screen().text().find("  " + nodes[i].wants), std::string::npos)
            << door.screen().text();
        EXPECT_EQ(door.screen().text().find(nodes[i].notWanted), std::string::npos);
        door.send("n");
        ASSERT_TRUE(door.readUntil(
            [&] { return door.output().rfind("Select: ") > door.output().find("? [Y/n] "); }));
        door.send("q");
        EXPECT_EQ(door.waitExit(), 0);
    }
}

TEST(DoorhostCommandLine, HelpListsTheOptionsAndTheExitStatuses) {
    RunResult r = RunProgram({DOORHOST_BINARY, "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option :
         {"--config", "--node", "--user", "--system-dir", "--download-dir", "--charset", "--plain",
          "--idle-timeout", "--log-level", "--ledger", "doorhost report", "MODULE", "Exit status:"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// Standard input that ends (here /dev/null) is a caller who hung up.
TEST(DoorhostStdio, EndOfInputIsAHangUp) {
    TempDir temp;
    RunResult r = RunProgram(
        {DOORHOST_BINARY, "--config", (Demo / "doorhost.toml").string(), "--log-file",
         (temp.path() / "log").string(), "--system-dir", temp.path().string(), "--ledger",
         (temp.path() / "filereq.db").string(), "--connection", "stdio", DOORHOST_IMAGE});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.out.find("Select: "), std::string::npos);
    EXPECT_NE(ReadFile(temp.path() / "log").find("session ends: hang-up (end of input) (status 4)"),
              std::string::npos);
}

// A caller who floods the menu with keys that redraw it has his type-ahead cut to the newest
// keys: his last key, Q, is taken after a few hundred redraws, not after every one he sent.
TEST(DoorhostStdio, AFloodOfKeysIsCutToTheNewest) {
    TempDir temp;
    fs::path keys = temp.path() / "keys";
    std::ofstream(keys, std::ios::binary) << std::string(20000, 'T') << 'Q';
    RunResult r = RunProgram(
        {"/bin/sh", "-c", "exec \"$@\" <\"$0\"", keys.string(), DOORHOST_BINARY, "--config",
         (Demo / "doorhost.toml").string(), "--log-file", (temp.path() / "log").string(),
         "--system-dir", temp.path().string(), "--ledger", (temp.path() / "filereq.db").string(),
         "--connection", "stdio", DOORHOST_IMAGE});
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t menus = 0;
    for (std::size_t at = r.out.find("Select: "); at != std::string::npos;
         at = r.out.find("Select: ", at + 1))
        ++menus;
    EXPECT_GT(menus, 1u);
    EXPECT_LT(menus, 2000u);
    EXPECT_NE(ReadFile(temp.path() / "log").find("keys ahead of the door: the oldest are dropped"),
              std::string::npos);
}

// Without a log file the lines go to standard error, but never when that is the caller's
// connection too (a BBS running the door with 2>&1).
TEST(DoorhostStdio, NoLogLinesToTheCallerOnStandardError) {
    TempDir temp;
    fs::path config = temp.path() / "nolog.toml";
    std::ofstream(config) << "system_dir = \"" << temp.path().string() << "\"\n";
    std::vector<std::string> command = {DOORHOST_BINARY, "--config", config.string(),
                                        "--connection",  "stdio",    DOORHOST_IMAGE};
    RunResult apart = RunProgram(command);
    EXPECT_EQ(apart.status, 4);
    EXPECT_NE(apart.err.find(" node 1 info: session starts"), std::string::npos) << apart.err;

    command.insert(command.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
    RunResult together = RunProgram(command);
    EXPECT_EQ(together.status, 4);
    EXPECT_NE(together.out.find("Select: "), std::string::npos);
    EXPECT_EQ(together.out.find(" node 1 "), std::string::npos) << together.out;
}

// A BBS may start the door with 0, 1 or 2 closed: no file doorhost opens may take that number.
// The others are /dev/null for input and files for output and errors.
TEST(DoorhostStdio, AClosedStandardDescriptorTakesNoFileOfTheSession) {
    struct Case {
        int closed;
        bool logFile;  // without one the lines go to standard error
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        TempDir temp;
        fs::path config = temp.path() / "door.toml", log = temp.path() / "node.log";
        std::ofstream(config) << "system_dir = \"" << temp.path().string() << "\"\n";
        std::vector<std::string> command = {DOORHOST_BINARY, "--config", config.string(),
                                            "--connection", "stdio"};
        if (c.logFile)
            command.insert(command.end(), {"--log-file", log.string()});
        command.push_back(DOORHOST_IMAGE);
        std::vector<char*> argv = Argv(command);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (temp.path() / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (temp.path() / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, c.closed);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        SCOPED_TRACE("descriptor " + std::to_string(c.closed) + " closed");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
        EXPECT_EQ(ReadFile(temp.path() / "doorhost.001.lock"), "");
        std::string out = ReadFile(temp.path() / "out");
        if (c.closed != 1) {
            EXPECT_NE(out.find("Select: "), std::string::npos) << out;
        }
        EXPECT_EQ(out.find(" node 1 "), std::string::npos) << out;
        if (c.closed != 2) {
            EXPECT_EQ(ReadFile(temp.path() / "err"), "");
        }
        if (c.logFile) {
            std::string logText = ReadFile(log);
            EXPECT_EQ(logText.find('\x1b'), std::string::npos) << logText;
            EXPECT_NE(logText.find("session ends: hang-up (end of input) (status 4)"),
                      std::string::npos)
                << logText;
        }
    }
}

TEST(DoorhostCommandLine, AMissingModuleGivesOneLine) {
    TempDir temp;
    RunResult r = RunProgram({DOORHOST_BINARY, "--system-dir", temp.path().string(), "nosuch.so"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "doorhost: nosuch.so: no such file\n");
}

TEST(DoorhostCommandLine, ABadConfigurationKeyGivesOneLine) {
    TempDir temp;
    fs::path config = temp.path() / "bad.toml";
    std::ofstream(config) << "system_dir = \"/\"\ncolour = 1\n";
    RunResult r = RunProgram({DOORHOST_BINARY, "--config", config.string(), DOORHOST_IMAGE});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "doorhost: " + config.string() + ":2: key \"colour\": unknown key\n");
}

// doorhost on a socket as a BBS starts it: the socket on descriptor 3 and named by DOOR32.SYS,
// and the client's end kept here.
class DoorhostSocketTest : public DoorhostTest {
  protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client = sv[0];
        fs::path drop = temp.path() / "door32.sys";
        std::ofstream(drop) << "2\r\n3\r\n38400\r\nTest BBS\r\n1\r\nAnn Example\r\nannie\r\n20\r\n"
                               "30\r\n1\r\n2\r\n";
        std::vector<std::string> given = {"--drop-file", drop.string(), "--charset", "utf8"};
        given.insert(given.end(), options.begin(), options.end());
        std::vector<std::string> command = Command(given);
        std::vector<char*> argv = Argv(command);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (temp.path() / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, sv[0]);  // before: it may be 3
        posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
        ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(sv[1]);
    }
    void TearDown() override {
        if (client >= 0)
            ::close(client);
    }

    bool readUntil(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (raw.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            raw.append(buffer, static_cast<std::size_t>(n));
        }
        return raw.find(text) != std::string::npos;
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The door's exit status; -1 when it did not exit.
    int wait() {
        int status = -1;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    std::vector<std::string> options;  // doorhost's, beside the drop file and the charset
    int client = -1;
    pid_t pid = -1;
    std::string raw;
};

// --log-level debug: the node log tells the telnet negotiation and why the charset is what it
// is.
class DoorhostSocketDebugTest : public DoorhostSocketTest {
  protected:
    void SetUp() override {
        options = {"--log-level", "debug"};
        DoorhostSocketTest::SetUp();
    }
};

// The greeting asks for BINARY, the caller's negotiation never reaches the door, and the drop
// file names the caller and node. A window size that comes once the door runs leaves the
// door's size as it was.
TEST_F(DoorhostSocketTest, ATelnetCallerFromDoor32Sys) {
    EXPECT_TRUE(readUntil("Select: ")) << raw << ReadFile(temp.path() / "stderr");
    EXPECT_EQ(raw.substr(0, TelnetGreeting().size()), TelnetGreeting());
    // The client's answers and a window size, then a key split by negotiation.
    using namespace std::string_literals;
    send("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x00\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0\xFF\xFB\x18Q"s);
    EXPECT_EQ(wait(), 0) << ReadFile(temp.path() / "stderr");
    std::string logText = ReadFile(log());
    EXPECT_NE(logText.find("node 2 info: session starts: Ann Example, ANSI, UTF-8, socket 80x25"),
              std::string::npos)
        << logText;
}

// A client that answers the greeting at once: the door runs at the caller's window size, a key
// typed with the answers reaches it, and the only reply is the refusal of an unwanted option.
TEST_F(DoorhostSocketTest, TheCallersWindowSizeIsTheSessionsSize) {
    ASSERT_TRUE(readUntil(std::string(TelnetGreeting()))) << raw;
    using namespace std::string_literals;
    send(
        "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x18\xFF\xFB\x1F"
        "\xFF\xFA\x1F\x00\x64\x00\x28\xFF\xF0Q"s);
    EXPECT_TRUE(readUntil("Select: ")) << raw << ReadFile(temp.path() / "stderr");
    EXPECT_EQ(raw.substr(TelnetGreeting().size(), 4), "\xFF\xFE\x18\x1B"s);
    EXPECT_EQ(wait(), 0) << ReadFile(temp.path() / "stderr");
    std::string logText = ReadFile(log());
    EXPECT_NE(logText.find("session starts: Ann Example, ANSI, UTF-8, socket 100x40"),
              std::string::npos)
        << logText;
}

TEST_F(DoorhostSocketDebugTest, TellsTheNegotiationAndTheCharsetDecision) {
    ASSERT_TRUE(readUntil(std::string(TelnetGreeting()))) << raw;
    using namespace std::string_literals;
    send("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x00\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0Q"s);
    EXPECT_TRUE(readUntil("Select: ")) << raw << ReadFile(temp.path() / "stderr");
    EXPECT_EQ(wait(), 0) << ReadFile(temp.path() / "stderr");
    std::string logText = ReadFile(log());
    for (const char* line :
         {"node 2 debug: telnet: asks WILL ECHO, WILL SGA, WILL BINARY, DO BINARY, DO NAWS\n",
          "node 2 debug: telnet: caller DO ECHO: agreed\n",
          "node 2 debug: telnet: caller WILL NAWS: agreed\n",
          "node 2 debug: telnet: the caller's window is 80x25\n",
          "node 2 debug: charset UTF-8: as the configuration's charset or --charset says\n"})
        EXPECT_NE(logText.find(line), std::string::npos) << line << logText;
}

}  // namespace
}  // namespace doorhost::testing
