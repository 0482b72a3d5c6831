#include "host/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/pty_session.h"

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
    p.status = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), p.settings, out, err);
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

// Each mistake in the file as its one line: the file, the line, the key and what is wrong.
TEST_F(CommandLineTest, BadConfigurationNamesTheFileTheKeyAndTheFault) {
    fs::create_directories(temp.path() / "sys");
    fs::create_directories(temp.path() / "with blank");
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
        {{"--drop-file", door32.string()},
         "doorhost: " + door32.string() + ":11: node number: \"node\" is not a whole number\n"},
        {{"--connection", "socket"},
         "doorhost: --connection socket: a socket connection needs --socket-fd N or a DOOR32.SYS "
         "of comm type 2\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--system-dir", sys};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("image.so");
        Parsed p = Parse(arguments);
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.err, c.err);
    }
    // ZMODEM on a socket runs through the telnet relay.
    Parsed p = Parse({"--system-dir", sys, "--socket-fd", "9", "--transfer", "zmodem", "image.so"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.settings.connection, ConnectionKind::Socket);
    EXPECT_EQ(p.settings.socketFd, 9);
    EXPECT_EQ(p.settings.transfer, "zmodem");
}

}  // namespace
}  // namespace doorhost::testing
