#include "host/config/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "host/testing/files.h"
#include "host/transfers/transfer_protocol.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

struct Parsed {
    int status;
    Settings settings;
    std::string err;
};

Parsed Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "doorhost");
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    Parsed p;
    std::ostringstream out, err;
    p.status =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), "", p.settings, out, err);
    p.err = err.str();
    return p;
}

class CommandLineTest : public ::testing::Test {
  protected:
    fs::path config(const std::string& text) {
        fs::path file = temp.path() / "doorhost.toml";
        std::ofstream(file) << text;
        return file;
    }
    TempDir temp;
};

TEST_F(CommandLineTest, OptionsOverTheFileOverTheDefaults) {
    fs::create_directories(temp.path() / "sys");
    fs::path file = config(
        "system_dir = \"sys\"\nnode = 7\nuser = \"Ann\"\ncharset = \"utf8\"\nidle_timeout = 90\n"
        "[drives]\nc = \".\"\n[log]\nlevel = \"debug\"\n[[areas]]\nname = \"DOCS\"\ndir = "
        "\"sys\"\n");
    Parsed p = Parse({"--config", file.string(), "--node", "3", "--plain", "image.so", "/A=C:\\X",
                      "-not-an-option"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.node, 3);
    EXPECT_EQ(p.settings.user, "Ann");
    EXPECT_EQ(p.settings.systemDir, temp.path() / "sys");
    EXPECT_EQ(p.settings.drives.at('C'), temp.path() / "");
    EXPECT_TRUE(p.settings.plain);
    EXPECT_EQ(p.settings.charset, Charset::Utf8);
    EXPECT_EQ(p.settings.idleTimeout, std::chrono::seconds(90));
    EXPECT_EQ(p.settings.logLevel, LogLevel::Debug);
    ASSERT_EQ(p.settings.areas.size(), 1u);
    EXPECT_EQ(p.settings.module, "image.so");
    EXPECT_EQ(p.settings.moduleArguments, (std::vector<std::string>{"/A=C:\\X", "-not-an-option"}));
}

// The whole configuration's order of description sources holds for the areas that set none,
// whichever comes first in the file, and the option's over the file's.
TEST_F(CommandLineTest, TheDescriptionSourcesOfEachArea) {
    fs::create_directories(temp.path() / "sys");
    fs::path file = config(
        "system_dir = \"sys\"\n[[areas]]\nname = \"A\"\ndir = \"sys\"\n"
        "[[areas]]\nname = \"B\"\ndir = \"sys\"\ndescriptions_from = [\"descript.ion\"]\n");
    std::string text = ReadFile(file);
    std::ofstream(file) << "descriptions_from = [\"file_id.diz\", \"files.bbs\"]\n" << text;
    using S = DescriptionSource;
    Parsed p = Parse({"--config", file.string(), "image.so"});
    ASSERT_EQ(p.status, -1) << p.err;
    ASSERT_EQ(p.settings.areas.size(), 2u);
    EXPECT_EQ(p.settings.areas[0].descriptionsFrom, (std::vector{S::FileIdDiz, S::FilesBbs}));
    EXPECT_EQ(p.settings.areas[1].descriptionsFrom, std::vector{S::DescriptIon});
    p = Parse({"--config", file.string(), "--descriptions-from", "files.bbs", "image.so"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.areas[0].descriptionsFrom, std::vector{S::FilesBbs});
    EXPECT_EQ(p.settings.areas[1].descriptionsFrom, std::vector{S::DescriptIon});
    p = Parse({"--config", file.string(), "--descriptions-from", "files.bbs,diz", "image.so"});
    EXPECT_NE(p.err.find("--descriptions-from \"files.bbs,diz\": \"diz\" is not one of"),
              std::string::npos)
        << p.err;
}

// The protocols offered in the order listed, the transfer's kind either way it is written,
// and each protocol's programs.
TEST_F(CommandLineTest, TheProtocolsOfferedAndTheirProgramsComeFromTheFile) {
    fs::create_directories(temp.path() / "sys");
    struct Case {
        std::string text;
        std::string transfer;
        std::vector<std::string> protocols;
    };
    const Case cases[] = {
        {"", "", {"zmodem"}},
        {"transfer = \"local\"\n", "local", {"zmodem"}},
        {"[transfer]\nprotocols = [\"ymodem\", \"zmodem\"]\n", "", {"ymodem", "zmodem"}},
        {"[transfer]\nkind = \"zmodem\"\nprotocols = [\"ymodem\"]\n", "zmodem", {"ymodem"}},
    };
    for (const Case& c : cases) {
        fs::path file = config("system_dir = \"sys\"\n" + c.text +
                               "[ymodem]\nsb = \"my-sb\"\nrb = \"my-rb\"\n");
        Parsed p = Parse({"--config", file.string(), "image.so"});
        ASSERT_EQ(p.status, -1) << c.text << p.err;
        EXPECT_EQ(p.settings.transfer, c.transfer) << c.text;
        EXPECT_EQ(p.settings.protocols, c.protocols) << c.text;
        EXPECT_EQ(p.settings.programs.at("ymodem").send, "my-sb");
        EXPECT_EQ(p.settings.programs.at("ymodem").receive, "my-rb");
    }
}

// A protocol's programs are keys of its own section, named after its row's programs.
TEST_F(CommandLineTest, EveryProtocolsProgramsAreKeysOfItsSection) {
    fs::create_directories(temp.path() / "sys");
    Parsed own = Parse({"--config", config("system_dir = \"sys\"\n").string(), "image.so"});
    ASSERT_EQ(own.status, -1) << own.err;
    for (const Protocol& protocol : Protocols()) {
        SCOPED_TRACE(protocol.name);
        const ProtocolPrograms& programs = own.settings.programs.at(std::string(protocol.name));
        EXPECT_EQ(programs.send, protocol.sendProgram);
        EXPECT_EQ(programs.receive, protocol.receiveProgram);
        std::string section = "[" + std::string(protocol.name) + "]\n" +
                              std::string(protocol.sendProgram) + " = \"/opt/send\"\n" +
                              std::string(protocol.receiveProgram) + " = \"/opt/receive\"\n";
        Parsed p =
            Parse({"--config", config("system_dir = \"sys\"\n" + section).string(), "image.so"});
        ASSERT_EQ(p.status, -1) << p.err;
        EXPECT_EQ(p.settings.programs.at(std::string(protocol.name)).send, "/opt/send");
        EXPECT_EQ(p.settings.programs.at(std::string(protocol.name)).receive, "/opt/receive");
    }
}

// Each mistake in the file as its one line: the file, the line, the key and what is wrong.
TEST_F(CommandLineTest, BadConfigurationNamesTheFileTheKeyAndTheFault) {
    fs::create_directories(temp.path() / "sys");
    fs::create_directories(temp.path() / "with blank");
    auto Repeated = [](const std::string& part, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += part;
        return out;
    };
    struct Case {
        std::string text;
        std::string line;  // after "doorhost: FILE"
    };
    const Case cases[] = {
        {"node = \"one\"\n", ":1: key \"node\": expected a whole number"},
        {"node = 1000\n", ":1: key \"node\": 1000 is out of range 1..999"},
        {"charset = \"latin1\"\n", ":1: key \"charset\": \"latin1\" is not one of cp437, utf8"},
        {"[log]\nlevel = \"loud\"\n",
         ":2: key \"log.level\": \"loud\" is not one of error, warning, info, debug"},
        {"[drives]\nCD = \"sys\"\n", ":2: key \"drives.CD\": a drive is named by one letter"},
        {"[limits]\nfiles = 0\n", ":2: key \"limits.files\": 0 is out of range 1..10000"},
        {"system_dir = \"nowhere\"\n",
         ": key \"system_dir\": " + (temp.path() / "nowhere").string() + " is not a directory"},
        {"system_dir = \"with blank\"\n",
         ": key \"system_dir\": the path holds a blank, which the door cannot use"},
        {"user = \n", ":1: Error while parsing key-value pair: expected value, saw '\\n'"},
        {"[[areas]]\nname = \" Docs\"\ndir = \"sys\"\n",
         ":2: key \"areas[0].name\": an area name neither begins nor ends with a blank"},
        {"[[areas]]\nname = \"docs\"\ndir = \"sys\"\n[[areas]]\nname = \"DOCS\"\ndir = \"sys\"\n",
         ":5: key \"areas[1].name\": \"docs\" is an area already (case is ignored)"},
        // toml++ would follow a deeper key down its stack until the process ended.
        {"node = 1\na" + Repeated(".a", 1024) + " = 1\n",
         ":2: a key of more than 1024 dotted parts"},
        {"[a" + Repeated(".a", 1023) + "]\n", ":1: key \"a\": unknown key"},
        {"[[areas]]\nname = \"D\"\ndir = \"sys\"\ndescriptions = \"../FILES.BBS\"\n",
         ":4: key \"areas[0].descriptions\": a file name in the area's directory, not a path"},
        {"[[areas]]\nname = \"D\"\ndir = \"sys\"\nlisted_only = 1\n",
         ":4: key \"areas[0].listed_only\": expected true or false"},
        {"[[areas]]\nname = \"D\"\ndir = \"sys\"\npasswords = { \"a.zip\" = \"two words\" }\n",
         ":4: key \"areas[0].passwords.a.zip\": a password holds no blank (a request line's words "
         "are split there)"},
        {"[[areas]]\nname = \"D\"\ndir = \"sys\"\npassword = 42\n",
         ":4: key \"areas[0].password\": expected a string"},
        {"[magic]\n\"NODE*\" = \"sys/x\"\n",
         ":2: key \"magic.NODE*\": a magic name is one word with no wildcard, path or bracket"},
        {"[magic]\nNODELIST = { area = \"D\" }\n",
         ":2: key \"magic.NODELIST\": a path, or { area = \"AREA\", newest = \"pattern\" }"},
        {"[magic]\nNODELIST = { area = \"D\", newest = \"n.*\" }\n",
         ": key \"magic.NODELIST\": no area \"D\""},
        {"[magic]\nNODELIST = \"a\"\nnodelist = \"b\"\n",
         ":3: key \"magic.nodelist\": \"NODELIST\" is magic already (case is ignored)"},
        {"[lists]\nnew_days = 0\n", ":2: key \"lists.new_days\": 0 is out of range 1..3650"},
        {"descriptions_from = [\"files.bbs\", \"sauce\"]\n",
         ":1: key \"descriptions_from\": \"sauce\" is not one of files.bbs, descript.ion, "
         "file_id.diz"},
        {"descriptions_from = \"files.bbs\"\n",
         ":1: key \"descriptions_from\": expected a list of strings"},
        {"[[areas]]\nname = \"D\"\ndir = \"sys\"\ndescriptions_from = [\"file_id.diz\", "
         "\"file_id.diz\"]\n",
         ":4: key \"areas[0].descriptions_from\": \"file_id.diz\" is listed twice"},
        {"[transfer]\nprotocols = [\"zmodem\", \"kermit\"]\n",
         ":2: key \"transfer.protocols\": \"kermit\" is not one of zmodem, ymodem"},
        {"[transfer]\nprotocols = [\"ymodem\", \"ymodem\"]\n",
         ":2: key \"transfer.protocols\": \"ymodem\" is listed twice"},
        {"[transfer]\nprotocols = []\n",
         ":2: key \"transfer.protocols\": expected a list of one protocol or more (zmodem, "
         "ymodem)"},
        {"[transfer]\nkind = \"kermit\"\n",
         ":2: key \"transfer.kind\": \"kermit\" is not one of local, zmodem"},
        {"[ymodem]\nsb = \"\"\n", ":2: key \"ymodem.sb\": must not be empty"},
        {"node = 2\nuser = \"Ann\nplain = true\n",
         ":2: a string is left open (no closing quote on its line)"},
        {"user = 'Ann\r\n", ":1: a string is left open (no closing quote on its line)"},
        {"user = \"\"\"Ann\nExample\n",
         ":2: a string is left open (no closing quotes before the end of the file)"},
        {"user = \"Ann\x01\"\n",
         ":1: Error while parsing string: unescaped control characters other than TAB (U+0009) "
         "are explicitly prohibited"},
    };
    for (const Case& c : cases) {
        fs::path file = config(c.text);
        std::vector<std::string> arguments = {"--config", file.string(), "image.so"};
        if (c.text.find("system_dir") == std::string::npos)
            arguments.insert(arguments.begin(), {"--system-dir", (temp.path() / "sys").string()});
        Parsed p = Parse(arguments);
        EXPECT_EQ(p.status, 2) << c.text;
        EXPECT_EQ(p.err.substr(0, p.err.find_first_of("\n") + 1),
                  "doorhost: " + file.string() + c.line + "\n")
            << c.text;
        EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
    }
}

// The parser quotes the character it met; a line end there must not split the error line.
TEST_F(CommandLineTest, AParseErrorQuotingALineEndStaysOneLine) {
    Settings settings;
    try {
        ApplyConfigText("doorhost.toml", "download_dir = i\nme", settings);
        ADD_FAILURE() << "the text was taken";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "doorhost.toml:1: Error while parsing floating-point: expected 'inf', saw "
                  "'i\\x0A'");
    }
}

// A configuration file that cannot be read says why, on its one line.
TEST_F(CommandLineTest, ADirectoryAsTheConfigurationFileSaysWhy) {
    fs::path dir = temp.path() / "dir.toml";
    fs::create_directories(dir);
    Settings settings;
    try {
        ApplyConfigFile(dir, settings);
        ADD_FAILURE() << "a directory was read";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()),
                  dir.string() + ": cannot read the configuration file: Is a directory");
    }
}

TEST_F(CommandLineTest, AConfigurationFileNoOneMayReadSaysWhy) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file that no one may read";
    fs::path file = config("node = 2\n");
    fs::permissions(file, fs::perms::none);
    Parsed p = Parse({"--config", file.string(), "image.so"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "doorhost: " + file.string() +
                         ": cannot read the configuration file: Permission denied\n");
}

// As ssh does with a private key: passwords in a file others may read are refused, in one line
// that holds no password.
TEST_F(CommandLineTest, AConfigurationWithPasswordsIsItsOwnersAlone) {
    fs::create_directories(temp.path() / "sys");
    for (const char* area : {"password = \"Sesame\"", "passwords = { \"a.zip\" = \"Sesame\" }"}) {
        fs::path file = config("system_dir = \"sys\"\n[[areas]]\nname = \"D\"\ndir = \"sys\"\n" +
                               std::string(area) + "\n");
        for (auto mode : {0644, 0640, 0604, 0600, 0400}) {
            ::chmod(file.c_str(), static_cast<mode_t>(mode));
            Parsed p = Parse({"--config", file.string(), "image.so"});
            if ((mode & 077) == 0) {
                EXPECT_EQ(p.status, -1) << p.err;
                continue;
            }
            char shown[16];
            std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode));
            EXPECT_EQ(p.status, 2);
            EXPECT_EQ(p.err, "doorhost: " + file.string() + ": holds passwords and is open to " +
                                 "others (mode " + shown +
                                 "); make it readable by its owner alone: chmod go-rwx " +
                                 file.string() + "\n");
            EXPECT_EQ(p.err.find("Sesame"), std::string::npos);
        }
    }
    fs::path plain = config("system_dir = \"sys\"\n");
    ::chmod(plain.c_str(), 0644);
    EXPECT_EQ(Parse({"--config", plain.string(), "image.so"}).status, -1);
}

// A bad value that an option gave is blamed on the option, not on the file.
TEST_F(CommandLineTest, BadOptionValuesNameTheOption) {
    fs::create_directories(temp.path() / "sys");
    fs::path file = config("system_dir = \"sys\"\n[drives]\nC = \"sys\"\n");
    fs::path nowhere = temp.path() / "nowhere";
    Parsed p = Parse({"--config", file.string(), "--system-dir", nowhere.string(), "image.so"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "doorhost: --system-dir: " + nowhere.string() + " is not a directory\n");
    p = Parse({"--config", file.string(), "--drive", "c=" + nowhere.string(), "image.so"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "doorhost: --drive c=" + nowhere.string() + ": " + nowhere.string() +
                         " is not a directory\n");
    // With no configuration file, there is no file to name.
    p = Parse({"image.so"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err,
              "doorhost: key \"system_dir\": missing (set it in the configuration or give "
              "--system-dir)\n");
}

// Each --drive takes one value, spelled either way, and may be repeated: the module and its
// arguments after it are no drives.
TEST_F(CommandLineTest, EachDriveOptionTakesOneValue) {
    for (const char* dir : {"sys", "c", "d"}) fs::create_directories(temp.path() / dir);
    std::string c = (temp.path() / "c").string(), d = (temp.path() / "d").string();
    const std::vector<std::string> spellings[] = {
        {"--drive", "C=" + c, "--drive", "d=" + d},
        {"--drive=C=" + c, "--drive=d=" + d},
    };
    for (const std::vector<std::string>& drives : spellings) {
        std::vector<std::string> arguments = {"--system-dir", (temp.path() / "sys").string()};
        arguments.insert(arguments.end(), drives.begin(), drives.end());
        arguments.insert(arguments.end(), {"image.so", "/A=C:\\X", "/N=D:\\Y"});
        Parsed p = Parse(arguments);
        ASSERT_EQ(p.status, -1) << drives[0] << ": " << p.err;
        EXPECT_EQ(p.settings.drives, (std::map<char, fs::path>{{'C', c}, {'D', d}}));
        EXPECT_EQ(p.settings.module, "image.so");
        EXPECT_EQ(p.settings.moduleArguments, (std::vector<std::string>{"/A=C:\\X", "/N=D:\\Y"}));
    }
}

TEST_F(CommandLineTest, WithoutAModuleItIsAUsageError) {
    Parsed p = Parse({"--node", "2"});
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.err.find("MODULE is required"), std::string::npos) << p.err;
}

// Options over the drop file over the configuration file; the file's drop_file is taken from
// beside it, and --drop-file names another.
TEST_F(CommandLineTest, TheDropFileSitsBetweenTheConfigurationAndTheOptions) {
    fs::create_directories(temp.path() / "sys");
    std::ofstream(temp.path() / "DOOR.SYS")
        << "COM0:\n0\n8\n4\n0\nY\nN\nY\nY\nBob Example\nX\n1\n1\nx\n20\n1\n01/01/26\n600\n10\n"
           "NG\n30\n";
    std::ofstream(temp.path() / "DORINFO2.DEF")
        << "BBS\nS\nO\nCOM0\n0\n0\nCAROL\nEXAMPLE\nX\n1\n20\n15\n";
    fs::path file = config(
        "system_dir = \"sys\"\nnode = 7\nuser = \"Ann\"\nrows = 40\ntime_limit = 90\n"
        "line_speed = 2400\ndrop_file = \"DOOR.SYS\"\n");
    Parsed p = Parse({"--config", file.string(), "--rows", "50", "image.so"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.node, 4);
    EXPECT_EQ(p.settings.user, "Bob Example");
    EXPECT_TRUE(p.settings.plain);
    EXPECT_EQ(p.settings.rows, 50);
    EXPECT_EQ(p.settings.timeLimit, std::chrono::minutes(10));
    EXPECT_EQ(p.settings.lineSpeed, 0u);  // COM0: a local caller

    p = Parse({"--config", file.string(), "--drop-file", (temp.path() / "DORINFO2.DEF").string(),
               "--user", "Dan", "--line-speed", "9600", "image.so"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.node, 2);
    EXPECT_EQ(p.settings.user, "Dan");
    EXPECT_FALSE(p.settings.plain);
    EXPECT_EQ(p.settings.rows, 40);
    EXPECT_EQ(p.settings.timeLimit, std::chrono::minutes(15));
    EXPECT_EQ(p.settings.lineSpeed, 9600u);
}

TEST_F(CommandLineTest, SocketConnectionsAndTheirMistakes) {
    fs::create_directories(temp.path() / "sys");
    std::string sys = (temp.path() / "sys").string();
    fs::path door32 = temp.path() / "DOOR32.SYS";
    std::ofstream(door32) << "2\r\n5\r\n0\r\nBBS\r\n1\r\nAnn\r\nann\r\n10\r\n30\r\n1\r\nnode\r\n";
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    const Case cases[] = {
        // A BBS may show standard error to the caller: no path of this machine.
        {{"--drop-file", door32.string()},
         "doorhost: DOOR32.SYS:11: node number: \"node\" is not a whole number\n"},
        {{"--connection", "socket"},
         "doorhost: --connection socket: a socket connection needs --socket-fd N, --connect "
         "HOST:PORT or a DOOR32.SYS of comm type 2\n"},
        {{"--connect", "localhost:23", "--connection", "stdio"},
         "doorhost: --connection stdio: --connect makes a socket connection\n"},
        {{"--connect", "localhost:23", "--socket-fd", "3"},
         "doorhost: --connect localhost:23: the socket is the one connected or the one "
         "inherited (--socket-fd), not both\n"},
        {{"--telnet", "no"},
         "--telnet: no not in {on,off}\nRun with --help for more information.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--system-dir", sys};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("image.so");
        Parsed p = Parse(arguments);
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.err, c.err);
    }
    for (const char* bad : {"localhost", "localhost:", ":23", "host:0", "host:65536", "host:2x",
                            "::1:23", "[::1:23", "[]:23"}) {
        Parsed p = Parse({"--system-dir", sys, "--connect", bad, "image.so"});
        EXPECT_EQ(p.status, 2) << bad;
        EXPECT_EQ(p.err, "doorhost: --connect " + std::string(bad) +
                             ": expected HOST:PORT (a port 1..65535; an IPv6 address in "
                             "brackets)\n");
    }
    // A BBS that listens for its door: the socket is the one connected, whatever the drop
    // file names, and a raw link from the configuration.
    fs::path good = temp.path() / "good" / "DOOR32.SYS";
    fs::create_directories(good.parent_path());
    std::ofstream(good) << "2\r\n5\r\n0\r\nBBS\r\n1\r\nAnn\r\nann\r\n10\r\n30\r\n1\r\n4\r\n";
    for (const auto& [where, host, port] : {std::tuple{"bbs.example:2323", "bbs.example", 2323},
                                            {"[::1]:65535", "::1", 65535},
                                            {"127.0.0.1:1", "127.0.0.1", 1}}) {
        Parsed p = Parse({"--config", config("telnet = false\n").string(), "--system-dir", sys,
                          "--drop-file", good.string(), "--connect", where, "image.so"});
        ASSERT_EQ(p.status, -1) << p.err;
        EXPECT_EQ(p.settings.connection, ConnectionKind::Socket);
        EXPECT_EQ(p.settings.socketFd, -1);
        EXPECT_EQ(p.settings.connectHost, host);
        EXPECT_EQ(p.settings.connectPort, port);
        EXPECT_EQ(SocketLine(p.settings), LineKind::Raw);
    }
    EXPECT_EQ(SocketLine(Parse({"--system-dir", sys, "image.so"}).settings), LineKind::Telnet);
    Parsed on = Parse({"--config", config("telnet = false\n").string(), "--system-dir", sys,
                       "--socket-fd", "9", "--telnet", "on", "image.so"});
    EXPECT_EQ(SocketLine(on.settings), LineKind::Telnet) << on.err;

    // ZMODEM on a socket runs through the telnet relay.
    Parsed p = Parse({"--system-dir", sys, "--socket-fd", "9", "--transfer", "zmodem", "image.so"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.connection, ConnectionKind::Socket);
    EXPECT_EQ(p.settings.socketFd, 9);
    EXPECT_EQ(p.settings.transfer, "zmodem");
}

// --socket-fd and --connect imply a socket whatever the file says, but not over --connection,
// wherever it stands; a size an option gives wins over a pty's window, the file's does not.
// A sysop names his BBS, in the file or by option, and gets its row's traits; an option or key
// of its own overrides one trait and leaves the rest.
TEST_F(CommandLineTest, TheBbsProfileSetsTheLineAndItsOwnOptionsOverrideIt) {
    fs::create_directories(temp.path() / "sys");
    const std::string sys = (temp.path() / "sys").string();
    struct Case {
        std::string file;
        std::vector<std::string> options;
        LineKind socket;
        LineKind stdio;
        bool binary;
        bool escape;
    };
    const Case cases[] = {
        {"", {}, LineKind::Telnet, LineKind::Raw, true, false},
        {"bbs = \"synchronet\"\n", {}, LineKind::Raw, LineKind::Raw, true, true},
        {"", {"--bbs", "synchronet-stdio"}, LineKind::Raw, LineKind::Raw, true, true},
        {"", {"--bbs", "mystic"}, LineKind::RawFfDoubled, LineKind::RawFfDoubled, true, true},
        {"", {"--bbs", "enigma"}, LineKind::Raw, LineKind::Raw, true, true},
        // The option names the BBS over the file; each trait's own key or option wins.
        {"bbs = \"mystic\"\n", {"--bbs", "plain"}, LineKind::Telnet, LineKind::Raw, true, false},
        {"bbs = \"synchronet\"\nbinary = false\nescape_controls = false\n",
         {},
         LineKind::Raw,
         LineKind::Raw,
         false,
         false},
        {"bbs = \"synchronet\"\n",
         {"--telnet", "on", "--double-ff", "on"},
         LineKind::Telnet,
         LineKind::RawFfDoubled,
         true,
         true},
        {"", {"--bbs", "mystic", "--double-ff", "off"}, LineKind::Raw, LineKind::Raw, true, true},
        {"",
         {"--telnet", "off", "--escape-controls", "on"},
         LineKind::Raw,
         LineKind::Raw,
         true,
         true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--config", config(c.file).string(), "--system-dir",
                                              sys};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("image.so");
        Parsed p = Parse(arguments);
        SCOPED_TRACE(c.file + ::testing::PrintToString(c.options));
        ASSERT_EQ(p.status, -1) << p.err;
        EXPECT_EQ(SocketLine(p.settings), c.socket);
        EXPECT_EQ(StdioLine(p.settings), c.stdio);
        EXPECT_EQ(CarriesBinary(p.settings), c.binary);
        EXPECT_EQ(EscapesControls(p.settings), c.escape);
    }
    EXPECT_EQ(Parse({"--system-dir", sys, "--bbs", "wildcat", "image.so"}).status, 2);
    Parsed bad = Parse(
        {"--config", config("bbs = \"wildcat\"\n").string(), "--system-dir", sys, "image.so"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("\"bbs\""), std::string::npos) << bad.err;
}

// Mystic's %P is the node's directory: its lower-case door32.sys is read in it. A BBS whose
// launcher names the file itself takes no directory.
TEST_F(CommandLineTest, AProfilesDropFileIsFoundInTheDirectoryGiven) {
    fs::create_directories(temp.path() / "sys");
    fs::path node = temp.path() / "temp3";
    fs::create_directories(node);
    std::ofstream(node / "door32.sys") << "2\n0\n38400\nMystic 1.10\n1\nAnn\nann\n10\n30\n1\n3\n";
    std::vector<std::string> common = {"--system-dir", (temp.path() / "sys").string(),
                                       "--drop-file", node.string() + "/"};
    std::vector<std::string> mystic = common;
    mystic.insert(mystic.end(), {"--bbs", "mystic", "image.so"});
    Parsed p = Parse(mystic);
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.node, 3);
    EXPECT_EQ(p.settings.user, "Ann");
    // Handle 0 is no socket: auto, which is stdio with a drop file.
    EXPECT_EQ(p.settings.connection, ConnectionKind::Auto);
    common.push_back("image.so");
    Parsed plain = Parse(common);
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.err.find("temp3"), std::string::npos) << plain.err;
}

TEST_F(CommandLineTest, WhatTheOptionsImplyOverTheFile) {
    fs::create_directories(temp.path() / "sys");
    struct Case {
        std::string file;
        std::vector<std::string> options;
        ConnectionKind connection;
        bool rowsGiven;
    };
    const Case cases[] = {
        {"connection = \"stdio\"\n", {"--socket-fd", "3"}, ConnectionKind::Socket, false},
        {"", {"--socket-fd", "3", "--connection", "stdio"}, ConnectionKind::Stdio, false},
        {"", {"--connection", "auto", "--socket-fd", "3"}, ConnectionKind::Auto, false},
        {"connection = \"console\"\n", {"--connect", "bbs:23"}, ConnectionKind::Socket, false},
        {"rows = 30\n", {}, ConnectionKind::Auto, false},
        {"rows = 30\n", {"--rows", "30"}, ConnectionKind::Auto, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--config",
                                              config("system_dir = \"sys\"\n" + c.file).string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("image.so");
        Parsed p = Parse(arguments);
        ASSERT_EQ(p.status, -1) << c.file << p.err;
        EXPECT_EQ(p.settings.connection, c.connection) << c.file;
        EXPECT_EQ(p.settings.rowsGiven, c.rowsGiven) << c.file;
        EXPECT_EQ(p.settings.rows, c.file.starts_with("rows") ? 30 : 25);
    }
}

// The ledger's file, or none; daily limits cannot be counted without one.
TEST_F(CommandLineTest, TheLedgerIsAFileOrNone) {
    fs::create_directories(temp.path() / "sys");
    fs::path sys = temp.path() / "sys";
    fs::path db = temp.path() / "calls.db";
    struct Case {
        std::string file;
        std::vector<std::string> options;
        std::optional<fs::path> ledger;  // nullopt: none
        std::string err;
    };
    const Case cases[] = {
        {"", {}, sys / "filereq.db", ""},
        {"ledger = \"calls.db\"\n", {}, db, ""},
        {"ledger = false\n", {}, std::nullopt, ""},
        {"ledger = true\n", {}, sys / "filereq.db", ""},
        {"", {"--no-ledger"}, std::nullopt, ""},
        {"ledger = false\n", {"--ledger", db.string()}, db, ""},
        {"ledger = \"calls.db\"\n", {"--no-ledger"}, std::nullopt, ""},
        {"ledger = false\n[limits]\ndaily_files = 3\n",
         {},
         std::nullopt,
         "doorhost: " + (temp.path() / "doorhost.toml").string() +
             ": key \"ledger\": none is kept, and [limits] daily_files is counted in it (set a "
             "ledger, or no daily limits)\n"},
        {"[limits]\ndaily_bytes = 3\n",
         {"--no-ledger"},
         std::nullopt,
         "doorhost: --no-ledger: none is kept, and [limits] daily_bytes is counted in it (set a "
         "ledger, or no daily limits)\n"},
        {"ledger = 3\n",
         {},
         std::nullopt,
         "doorhost: " + (temp.path() / "doorhost.toml").string() +
             ":2: key \"ledger\": expected a path, or false for none\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> arguments = {"--config",
                                              config("system_dir = \"sys\"\n" + c.file).string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("image.so");
        Parsed p = Parse(arguments);
        EXPECT_EQ(p.err, c.err);
        if (!c.err.empty())
            continue;
        ASSERT_EQ(p.status, -1);
        EXPECT_EQ(LedgerFileOf(p.settings), c.ledger);
    }
}

// A refusal with a drop file goes whole to the node log and without paths to standard
// error, which a BBS may show the caller; without a drop file standard error has it whole.
TEST_F(CommandLineTest, ARefusalBeforeTheSessionShowsTheCallerNoPath) {
    fs::create_directories(temp.path() / "sys");
    fs::path log = temp.path() / "node.log";
    fs::path door32 = temp.path() / "DOOR32.SYS";
    std::ofstream(door32) << "1\n0\n9600\nBBS\n1\nAnn\nann\n10\n30\n1\n3\n";
    fs::path nowhere = temp.path() / "nowhere";
    Parsed p = Parse({"--drop-file", door32.string(), "--log-file", log.string(), "--system-dir",
                      nowhere.string(), "image.so"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "doorhost: --system-dir: nowhere is not a directory\n");
    std::string logged = ReadFile(log);
    EXPECT_NE(
        logged.find(" node 3 error: --system-dir: " + nowhere.string() + " is not a directory\n"),
        std::string::npos)
        << logged;

    p = Parse({"--drop-file", (temp.path() / "DOOR.SYS").string(), "image.so"});
    EXPECT_EQ(p.err, "doorhost: DOOR.SYS: cannot read the drop file: No such file or directory\n");
    p = Parse({"--system-dir", nowhere.string(), "image.so"});
    EXPECT_EQ(p.err, "doorhost: --system-dir: " + nowhere.string() + " is not a directory\n");
}

// A DORINFO name other than DORINFO1.DEF to DORINFO9.DEF needs the node from the sysop.
TEST_F(CommandLineTest, ADorinfoNameThatTellsNoNodeNeedsOne) {
    fs::create_directories(temp.path() / "sys");
    std::string sys = (temp.path() / "sys").string();
    fs::path dorinfo = temp.path() / "DORINFO10.DEF";
    std::ofstream(dorinfo) << "BBS\nS\nO\nCOM1\n9600 BAUD,N,8,1\n0\nCAROL\nEXAMPLE\nX\n1\n20\n15\n";
    Parsed p = Parse({"--system-dir", sys, "--drop-file", dorinfo.string(), "image.so"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err,
              "doorhost: DORINFO10.DEF: the name tells no node (only DORINFO1.DEF to DORINFO9.DEF "
              "do): give --node N, or node = N in the configuration\n");
    p = Parse({"--system-dir", sys, "--drop-file", dorinfo.string(), "--node", "10", "image.so"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.node, 10);
    p = Parse({"--config", config("system_dir = \"sys\"\nnode = 16\n").string(), "--drop-file",
               dorinfo.string(), "image.so"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.node, 16);
}

// Options refuse what the configuration refuses: NaN passes every comparison of a range.
// A value quoted in an error is cut.
TEST_F(CommandLineTest, OptionValuesThatAreNoNumberOrTooLong) {
    fs::create_directories(temp.path() / "sys");
    std::string sys = (temp.path() / "sys").string();
    for (const char* pause : {"nan", "NaN", "inf", "-inf"}) {
        Parsed p = Parse({"--system-dir", sys, "--summary-pause", pause, "image.so"});
        EXPECT_EQ(p.status, 2) << pause;
        EXPECT_NE(p.err.find("--summary-pause"), std::string::npos) << p.err;
    }
    Parsed p = Parse({"--system-dir", sys, "--summary-pause", "nan", "image.so"});
    EXPECT_EQ(p.err.substr(0, p.err.find('\n')),
              "--summary-pause: Value nan is not a finite number");
    p = Parse({"--system-dir", sys, "--summary-pause", "1.5", "image.so"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.summaryPause, 1.5);

    std::string junk = std::string(100000, 'x') + "\x1b[2J";
    p = Parse({"--system-dir", sys, "--charset", junk, "image.so"});
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.err.find("\"" + std::string(40, 'x') + "\xE2\x80\xA6\" (100004 characters)"),
              std::string::npos)
        << p.err.substr(0, 200);
    EXPECT_LT(p.err.size(), 200u) << p.err.substr(0, 200);
    p = Parse({"--system-dir", sys, "--drive", junk, "image.so"});
    EXPECT_EQ(p.err, "doorhost: --drive \"" + std::string(40, 'x') +
                         "\xE2\x80\xA6\" (100004 characters): expected a letter, '=' and a "
                         "directory\n");
    fs::path file = config("charset = \"" + std::string(1000, 'y') + "\"\n");
    p = Parse({"--system-dir", sys, "--config", file.string(), "image.so"});
    EXPECT_EQ(p.err, "doorhost: " + file.string() + ":1: key \"charset\": \"" +
                         std::string(40, 'y') +
                         "\xE2\x80\xA6\" (1000 characters) is not one of cp437, utf8\n");
}

// A configuration file that is a FIFO with no writer is refused at once.
TEST_F(CommandLineTest, AConfigurationFifoIsNeverWaitedOn) {
    fs::path fifo = temp.path() / "fifo.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Parsed p = Parse({"--config", fifo.string(), "image.so"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "doorhost: " + fifo.string() +
                         ": cannot read the configuration file: a FIFO, not a regular file\n");
}

}  // namespace
}  // namespace doorhost::testing
