// doorhost as each BBS starts a native door, end to end: a whole call with the caller's lrzsz.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "host/testing/bbs_relay.h"
#include "host/testing/doorhost_call.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// DOOR32.SYS: comm type, handle, line speed, BBS, user record, name, alias, level, minutes left,
// ANSI, node; `end` ends each line.
std::string Door32(const std::string& type, const std::string& handle, int node,
                   const std::string& end) {
    std::string text;
    for (const std::string& line :
         {type, handle, std::string("38400"), std::string("Test BBS"), std::string("7"),
          std::string("Ann Example"), std::string("annie"), std::string("20"), std::string("30"),
          std::string("1"), std::to_string(node)})
        text += line + end;
    return text;
}

// The README's section on each BBS.
std::string ReadmeSection() {
    std::string readme = ReadFile(fs::path(DOORHOST_SOURCE_DIR) / "README.md");
    std::size_t from = readme.find("### Setting the door up on each BBS");
    std::size_t to = readme.find("\n### ", from + 1);
    EXPECT_NE(from, std::string::npos);
    return readme.substr(from, to - from);
}

// The README's command line for the BBS whose entry starts "**`entry`": the first indented
// line that runs DOORDIR/doorhost after it.
std::string ReadmeLine(const std::string& entry) {
    std::string section = ReadmeSection();
    std::size_t at = section.find("**" + entry);
    EXPECT_NE(at, std::string::npos) << entry;
    at = section.find("\n    DOORDIR/doorhost ", at);
    EXPECT_NE(at, std::string::npos) << entry;
    return section.substr(at + 5, section.find('\n', at + 1) - at - 5);
}

// ENiGMA½'s `args` for the entry starting "**`entry`", its strings unescaped as HJSON reads
// them.
std::vector<std::string> ReadmeArgs(const std::string& entry) {
    std::string section = ReadmeSection();
    std::size_t at = section.find("**" + entry);
    at = section.find("args: [", at);
    std::size_t end = section.find(']', at);
    EXPECT_NE(at, std::string::npos) << entry;
    std::vector<std::string> args = {"DOORDIR/doorhost"};
    for (std::size_t q = section.find('"', at); q < end; q = section.find('"', q + 1)) {
        std::string arg;
        for (++q; section[q] != '"'; ++q) arg += section[q] == '\\' ? section[++q] : section[q];
        args.push_back(arg);
    }
    return args;
}

// DOORDIR and the BBS's own variables made this call's.
std::string Substituted(std::string text,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values)
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

// Synchronet splits its command line at blanks, with no quoting (src/sbbs3/xtrn.cpp).
std::vector<std::string> SplitAtBlanks(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Telnet a BBS sends as the caller connects.
const std::string SynchronetGreeting =  // answer.cpp: WILL ECHO, WILL SGA, DO TTYPE, DO NAWS
    "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18\xFF\xFD\x1F";
const std::string MysticGreeting =  // m_io_sockets.pas: WILL ECHO, WILL SGA, DO BINARY
    "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x00"s;
const std::string EnigmaGreeting =  // core/servers/login/telnet.js: ECHO, SGA, TTYPE, NAWS
    "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18\xFF\xFD\x1F";

enum class Command { Split, Shell, Args };

struct Row {
    const char* name;
    const char* entry;  // of the README
    Command command;    // how the BBS runs the line
    BbsLine line;
    std::string dropName;  // relative to the node's directory
    std::string dropText;
    std::string session;  // what the node log says of the caller's line
    // The README's "the same entry with --bbs ...": that profile in place of the entry's.
    std::string profile = {};
};

const Row Rows[] = {
    // Synchronet after 3.21e, untranslated socket door: the socket of DOOR32.SYS is one end of
    // its passthru; it keeps the caller's telnet, strips his commands (his CR NUL and CR LF a
    // CR, as he has no BINARY: telnet_interpret) and doubles 0xFF in the door's output
    // (passthru_thread, src/sbbs3/main.cpp at 9e7bbc3).
    {"SynchronetSocket",
     "Synchronet, socket door",
     Command::Split,
     {.door = BbsLine::Door::Passthru,
      .greeting = SynchronetGreeting,
      .doublesFf = true,
      .crNulIsCr = true},
     "DOOR32.SYS",
     Door32("2", std::to_string(BbsRelay::DoorSocket), 3, "\r\n"),
     "node 3 info: session starts: Ann Example, ANSI, CP437, raw socket 80x25"},
    // Untranslated standard I/O: a raw pty whose output it doubles (src/sbbs3/xtrn.cpp).
    {"SynchronetStdio",
     "Synchronet, socket door",
     Command::Split,
     {.door = BbsLine::Door::Pty,
      .greeting = SynchronetGreeting,
      .doublesFf = true,
      .crNulIsCr = true,
      .rawPty = true},
     "DOOR32.SYS",
     Door32("0", "-1", 4, "\r\n"),
     "node 4 info: session starts: Ann Example, ANSI, CP437, stdio 80x25",
     "synchronet-stdio"},
    // Mystic 1.10: the node's pty, cooked for the door (bbs_common.pas ShellDOS), relayed to
    // the caller with TIOSocket.WriteBuf, nothing doubled (mis_client_telnet.pas,
    // m_io_sockets.pas); door32.sys in %P, LF line ends, handle 0 (bbs_doors.pas); the line
    // run by /bin/sh.
    {"Mystic",
     "Mystic on Linux",
     Command::Shell,
     {.door = BbsLine::Door::Pty, .greeting = MysticGreeting},
     "temp5/door32.sys",
     Door32("2", "0", 5, "\n"),
     "node 5 info: session starts: Ann Example, ANSI, CP437, stdio 80x25"},
    // ENiGMA½: node-pty, the door's output decoded as CP437, line feeds made CR LF, encoded
    // again for a CP437 session (core/door.js doorDataHandler, core/client_term.js at
    // 2d489bd), written to the TelnetSocket of its telnet server (core/servers/login/
    // telnet.js), which doubles 0xFF (telnet-socket's lib/telnet_socket.js _write, at 40119b8).
    {"EnigmaStdio",
     "ENiGMA½, stdio door",
     Command::Args,
     {.door = BbsLine::Door::Pty, .greeting = EnigmaGreeting, .doublesFf = true, .lfToCrLf = true},
     "DOOR32.SYS",
     Door32("2", "-1", 6, "\r\n"),
     "node 6 info: session starts: Ann Example, ANSI, CP437, stdio 80x25"},
    // io: socket: a server on {srvPort} that the door connects to, the same client terminal.
    {"EnigmaSocket",
     "ENiGMA½, socket door",
     Command::Args,
     {.door = BbsLine::Door::Listens,
      .greeting = EnigmaGreeting,
      .doublesFf = true,
      .lfToCrLf = true},
     "DOOR32.SYS",
     Door32("2", "-1", 7, "\r\n"),
     "node 7 info: session starts: Ann Example, ANSI, CP437, raw socket 80x25, from 127.0.0.1:"},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// The node's directory, the door's configuration (the dense batch's areas, the node's system
// directory and log) and the BBS's command line for `row`, as its README entry has it.
struct Launch {
    std::vector<std::string> command;
    fs::path drop;
};

Launch LaunchOf(const Row& row, const fs::path& dir, const Batch& batch, DoorhostCall& door,
                const std::vector<std::string>& extra = {}) {
    fs::path drop = dir / row.dropName;
    fs::create_directories(drop.parent_path());
    std::ofstream(drop, std::ios::binary) << row.dropText;
    fs::path config = dir / "doorhost.toml";
    {
        std::ofstream out(config);
        out << "system_dir = \"" << (dir / "system").string() << "\"\nsummary_pause = 0\n"
            << "[log]\nfile = \"" << door.log().string() << "\"\n"
            << ReadFile(batch.config);
    }
    fs::create_directories(dir / "system");
    // The longer names first: DOORDIR/doorhost.toml before DOORDIR/doorhost.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"DOORDIR/doorhost.toml", config.string()},
        {"DOORDIR/filereq.so", DOORHOST_IMAGE},
        {"DOORDIR/doorhost", DOORHOST_BINARY},
        {"%f", drop.string()},
        {"%P", drop.parent_path().string() + "/"},
        {"{dropFilePath}", drop.string()},
        {"{srvPort}", "{port}"},
    };
    std::vector<std::string> command;
    switch (row.command) {
        case Command::Split:
            command = SplitAtBlanks(Substituted(ReadmeLine(row.entry), values));
            break;
        case Command::Shell:
            command = {"/bin/sh", "-c", Substituted(ReadmeLine(row.entry), values)};
            break;
        case Command::Args:
            for (const std::string& arg : ReadmeArgs(row.entry))
                command.push_back(Substituted(arg, values));
            break;
    }
    if (!row.profile.empty()) {
        auto bbs = std::find(command.begin(), command.end(), "--bbs");
        EXPECT_NE(bbs, command.end());
        if (bbs != command.end())
            *(bbs + 1) = row.profile;
    }
    // A sysop's additions go before the module.
    if (row.command == Command::Shell) {
        std::string more;
        for (const std::string& e : extra) more += e + " ";
        std::string& line = command.back();
        line.insert(line.find(DOORHOST_IMAGE), more);
    } else {
        command.insert(std::find(command.begin(), command.end(), DOORHOST_IMAGE), extra.begin(),
                       extra.end());
    }
    return {command, drop};
}

class LauncherTest : public ::testing::TestWithParam<Row> {};

// The README's entry for each BBS, copied as it stands, under a relay that does what that
// BBS's source does, for the caller's own telnet client and lrzsz: menu, A (the list by
// ZMODEM), U by his sz, D, the results, Y, the batch dense in 0xFF, CAN, XON and XOFF by his
// rz, Q; every file arrives byte for byte.
TEST_P(LauncherTest, TheReadmesEntryCarriesAWholeCall) {
    if (!Installed("sz") || !Installed("rz") || !Installed("telnet"))
        GTEST_SKIP() << "lrzsz or telnet is not installed";
    const Row& row = GetParam();
    TempDir temp;
    Batch batch = DenseBatch(temp.path());
    DoorhostCall door(temp.path());
    door.probeAnswer = "\x1b[1;3R";  // his terminal is CP437: the probe's character took two
    Launch launch = LaunchOf(row, temp.path(), batch, door);
    BbsRelay bbs(row.line);
    ASSERT_NO_FATAL_FAILURE(door.dialIn(bbs.port()));
    pid_t host = bbs.start(launch.command, door.errors());
    ASSERT_GT(host, 0);
    door.adopt(host);
    CallerUploadsAndDownloads(door, batch, true);
    std::string log = ReadFile(door.log());
    EXPECT_NE(log.find(row.session), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Bbs, LauncherTest, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

// Synchronet 3.21e, or a door left at Translate Character Set: Yes, passes the door's output
// through rputs() (src/sbbs3/con_out.cpp): CP437 becomes UTF-8 for a UTF-8 caller, and no batch
// survives. With the README's --binary off the caller is told so, with what the sysop must
// change, and nothing reaches his rz.
TEST(LauncherTranslated, AUtf8CallerBehindATranslatingSynchronetGetsTheClearLine) {
    if (!Installed("sz") || !Installed("rz") || !Installed("telnet"))
        GTEST_SKIP() << "lrzsz or telnet is not installed";
    TempDir temp;
    Batch batch = DenseBatch(temp.path());
    DoorhostCall door(temp.path());
    door.probeAnswer = "\x1b[1;3R";
    Row row = Rows[0];
    row.line.doublesFf = false;
    row.line.translates = true;
    Launch launch = LaunchOf(row, temp.path(), batch, door, {"--binary", "off"});
    BbsRelay bbs(row.line);
    ASSERT_NO_FATAL_FAILURE(door.dialIn(bbs.port(), "xterm"));
    pid_t host = bbs.start(launch.command, door.errors());
    ASSERT_GT(host, 0);
    door.adopt(host);
    const std::string clear =
        "No file can be sent or taken on this line: the BBS changes what the door sends, which "
        "would corrupt every file. Sysop: set the door's Translate Character Set to No in SCFG "
        "(Synchronet after 3.21e), then set binary = true.";
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("A");
    ASSERT_TRUE(door.waitFor(clear.substr(0, 40)));
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("U");
    ASSERT_TRUE(door.waitFor(clear.substr(0, 40)));
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    EXPECT_TRUE(WIFEXITED(door.end()));
    std::string log = ReadFile(door.log());
    EXPECT_NE(log.find("batch refused: " + clear), std::string::npos) << log;
    EXPECT_NE(log.find("upload refused: " + clear), std::string::npos) << log;
    EXPECT_EQ(log.find(" by ZMODEM"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(door.callerDir()));
}

// A BBS that negotiated TTYPE with the caller's client before it hands over his socket: the
// client does not answer doorhost's DO TTYPE again (inetutils telnet), but answers its SEND,
// and the type decides the charset whatever the cursor probe would have said.
TEST(LauncherHandover, AnInheritedSocketsTerminalTypeDecidesTheCharset) {
    if (!Installed("telnet"))
        GTEST_SKIP() << "telnet is not installed";
    struct Case {
        const char* term;
        const char* probeAnswer;  // what the probe would make of it
        const char* said;
    };
    const Case cases[] = {
        {"ansi-bbs", "\x1b[1;2R", "charset CP437: the terminal type \"ANSI-BBS\""},
        {"xterm", "\x1b[1;3R", "charset UTF-8: the terminal type \"XTERM\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        TempDir temp;
        Batch batch = DenseBatch(temp.path());
        DoorhostCall door(temp.path());
        door.probeAnswer = c.probeAnswer;
        Row row = Rows[0];
        row.line = {.door = BbsLine::Door::Handover, .greeting = "\xFF\xFD\x18"};
        Launch launch = LaunchOf(row, temp.path(), batch, door);
        // A BBS of no profile's: doorhost speaks telnet on the caller's own socket.
        auto bbsOption = std::find(launch.command.begin(), launch.command.end(), "--bbs");
        ASSERT_NE(bbsOption, launch.command.end());
        launch.command.erase(bbsOption, bbsOption + 2);
        BbsRelay bbs(row.line);
        ASSERT_NO_FATAL_FAILURE(door.dialIn(bbs.port(), c.term));
        pid_t host = bbs.start(launch.command, door.errors());
        ASSERT_GT(host, 0);
        door.adopt(host);
        EXPECT_EQ(bbs.terminalType(), std::string(c.term) == "xterm" ? "XTERM" : "ANSI-BBS");
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("q");
        door.end();
        std::string log = ReadFile(door.log());
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
    }
}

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
