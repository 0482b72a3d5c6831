#include "host/config/drop_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;

std::string Join(const std::vector<std::string>& lines, const std::string& eol) {
    std::string text;
    for (const std::string& l : lines) text += l + eol;
    return text;
}

std::string Repeat(const std::string& s, int times) {
    std::string r;
    for (int i = 0; i < times; ++i) r += s;
    return r;
}

const std::vector<std::string> Door32 = {
    "2", "7", "38400", "Mystery BBS 1.0", "12", "Ann Example", "annie", "20", "45", "1", "3"};

std::vector<std::string> DoorSys() {
    std::vector<std::string> l = {
        "COM0:",    "38400",       "8",         "4",   "38400", "Y",      "N",  "Y",
        "Y",        "Bob Example", "Somewhere", "555", "555",   "SECRET", "20", "10",
        "01/01/26", "3600",        "60",        "NG",  "30",    "Y"};
    for (int i = 0; i < 30; ++i) l.push_back("0");
    return l;
}

const std::vector<std::string> DorInfo = {
    "Mystery BBS", "Sy",        "Op", "COM0", "0 BAUD,N,8,1", "0", "CAROL",
    "EXAMPLE",     "Somewhere", "1",  "20",   "25",           "-1"};

class DropFileTest : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& text) {
        fs::path file = temp.path() / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    TempDir temp;
};

TEST_F(DropFileTest, EachFormatWithCrLfOrLf) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        DropFile want;
    };
    const Case cases[] = {
        {"door32.sys",
         Door32,
         {DropFormat::Door32,
          3,
          "Ann Example",
          true,
          std::nullopt,
          minutes(45),
          2,
          7,
          38400,
          true,
          {}}},
        {"DOOR.SYS",
         DoorSys(),
         {DropFormat::DoorSys,
          4,
          "Bob Example",
          false,
          30,
          minutes(60),
          std::nullopt,
          std::nullopt,
          0,
          false,
          {}}},
        {"Dorinfo3.def",
         DorInfo,
         {DropFormat::DorInfo,
          3,
          "CAROL EXAMPLE",
          true,
          std::nullopt,
          minutes(25),
          std::nullopt,
          std::nullopt,
          0,
          false,
          {}}},
    };
    for (const Case& c : cases) {
        for (const char* eol : {"\r\n", "\n"}) {
            SCOPED_TRACE(c.name + (eol[0] == '\r' ? " CR LF" : " LF"));
            DropFile d = ReadDropFile(write(c.name, Join(c.lines, eol)));
            EXPECT_EQ(d.format, c.want.format);
            EXPECT_EQ(d.node, c.want.node);
            EXPECT_EQ(d.user, c.want.user);
            EXPECT_EQ(d.ansi, c.want.ansi);
            EXPECT_EQ(d.rows, c.want.rows);
            EXPECT_EQ(d.timeLeft, c.want.timeLeft);
            EXPECT_EQ(d.commType, c.want.commType);
            EXPECT_EQ(d.commHandle, c.want.commHandle);
            EXPECT_EQ(d.lineSpeed, c.want.lineSpeed);
            EXPECT_EQ(d.remote, c.want.remote);
        }
    }
}

// A file cut short gives what it has; the rest stays as the configuration says.
TEST_F(DropFileTest, MissingTrailingLinesAreUnset) {
    std::vector<std::string> door32(Door32.begin(), Door32.begin() + 7);
    DropFile d = ReadDropFile(write("DOOR32.SYS", Join(door32, "\r\n")));
    EXPECT_EQ(d.user, "Ann Example");
    EXPECT_EQ(d.node, std::nullopt);
    EXPECT_EQ(d.timeLeft, std::nullopt);
    EXPECT_EQ(d.ansi, std::nullopt);

    std::vector<std::string> doorSys = DoorSys();
    doorSys.resize(19);
    doorSys.back() = "";  // minutes blank: the seconds count
    d = ReadDropFile(write("DOOR.SYS", Join(doorSys, "\n") + "\x1A"));
    EXPECT_EQ(d.timeLeft, minutes(60));
    EXPECT_EQ(d.ansi, std::nullopt);
    EXPECT_EQ(d.rows, std::nullopt);

    // No newline after the last line, and a real name left blank: the alias.
    std::vector<std::string> alias(Door32.begin(), Door32.end());
    alias[5] = "";
    std::string unended = Join(alias, "\n");
    unended.pop_back();
    d = ReadDropFile(write("door32.sys", unended));
    EXPECT_EQ(d.user, "annie");
    EXPECT_EQ(d.node, 3);

    d = ReadDropFile(write("DORINFO.DEF", ""));
    EXPECT_EQ(d.node, std::nullopt);
    EXPECT_EQ(d.user, std::nullopt);
}

TEST_F(DropFileTest, AnyOtherNameIsToldByItsFirstLine) {
    EXPECT_EQ(ReadDropFile(write("node1.drop", Join(Door32, "\n"))).format, DropFormat::Door32);
    EXPECT_EQ(ReadDropFile(write("node1.drop", Join(DoorSys(), "\r\n"))).format,
              DropFormat::DoorSys);
    EXPECT_EQ(ReadDropFile(write("node1.drop", Join(DorInfo, "\n"))).format, DropFormat::DorInfo);
}

TEST_F(DropFileTest, AnUnusableValueIsOneLineNamingTheFileAndTheLine) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::size_t line;  // from 1
        std::string value;
        std::string what;
    };
    const Case cases[] = {
        {"DOOR32.SYS", Door32, 11, "three", "node number: \"three\" is not a whole number"},
        {"DOOR32.SYS", Door32, 11, "0", "node number: 0 is out of range 1..999"},
        {"DOOR32.SYS", Door32, 2, "7x", "comm handle: \"7x\" is not a whole number"},
        {"DOOR32.SYS", Door32, 9, "-5", "time left: -5 is out of range 0..1073741824"},
        {"DOOR32.SYS", Door32, 9, "99999999999999999999",
         "time left: 99999999999999999999 is out of range 0..1073741824"},
        {"DOOR.SYS", DoorSys(), 4, "4.5", "node number: \"4.5\" is not a whole number"},
        {"DOOR.SYS", DoorSys(), 20, "COLOR", "graphics mode: \"COLOR\" is not one of GR, NG, 7E"},
        {"DOOR.SYS", DoorSys(), 21, "lots", "page length: \"lots\" is not a whole number"},
        {"DORINFO1.DEF", DorInfo, 12, "1O", "time left: \"1O\" is not a whole number"},
        {"DORINFO1.DEF", DorInfo, 5, "FAST BAUD",
         "baud rate: \"FAST BAUD\" does not begin with a whole number"},
        {"DORINFO1.DEF", DorInfo, 5, "99999999999 BAUD",
         "baud rate: 99999999999 is out of range 0..1000000000"},
        {"DOOR32.SYS", Door32, 3, "38k", "baud rate: \"38k\" is not a whole number"},
        // a line of any length is one short line on the sysop's screen
        {"DOOR32.SYS", Door32, 11, std::string(100000, 'x'),
         "node number: \"" + std::string(40, 'x') +
             "\xE2\x80\xA6\" (100000 characters) is not a whole number"},
        {"DOOR32.SYS", Door32, 9, std::string(100000, '9'),
         "time left: \"" + std::string(40, '9') +
             "\xE2\x80\xA6\" (100000 characters) is out of range 0..1073741824"},
        {"DOOR.SYS", DoorSys(), 20, std::string(50, '\x01'),
         "graphics mode: \"" + Repeat("\\x01", 40) +
             "\xE2\x80\xA6\" (50 characters) is not one of GR, NG, 7E"},
        // the BBS's line, quoted for the sysop, cannot drive his terminal
        {"DOOR32.SYS", Door32, 9, "abc\x1b[31m\xC2\x9B",
         "time left: \"abc\\x1B[31m\\xC2\\x9B\" is not a whole number"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = c.lines;
        lines[c.line - 1] = c.value;
        fs::path file = write(c.name, Join(lines, "\r\n"));
        try {
            ReadDropFile(file);
            ADD_FAILURE() << c.what;
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.what(), file.string() + ":" + std::to_string(c.line) + ": " + c.what);
        }
    }
    try {
        ReadDropFile(temp.path() / "DOOR32.SYS.missing");
        ADD_FAILURE();
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.what(), (temp.path() / "DOOR32.SYS.missing").string() +
                                ": cannot read the drop file: No such file or directory");
    }
    try {
        ReadDropFile(temp.path());
        ADD_FAILURE();
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.what(), temp.path().string() + ": cannot read the drop file: Is a directory");
    }
}

// A local caller (COM0, comm type 0) has no line speed, whatever the file says.
TEST_F(DropFileTest, TheLineSpeedOfARemoteCaller) {
    std::vector<std::string> dorInfo = DorInfo;
    dorInfo[3] = "COM1";
    dorInfo[4] = "2400 BAUD,N,8,1";
    DropFile d = ReadDropFile(write("DORINFO1.DEF", Join(dorInfo, "\r\n")));
    EXPECT_EQ(d.lineSpeed, 2400u);
    EXPECT_EQ(d.remote, true);
    // A bare number, with nothing after its digits, is a speed too.
    dorInfo[4] = "9600";
    EXPECT_EQ(ParseDropFile("DORINFO1.DEF", Join(dorInfo, "\r\n")).lineSpeed, 9600u);
    std::vector<std::string> doorSys = DoorSys();
    doorSys[0] = "COM2:";
    d = ReadDropFile(write("DOOR.SYS", Join(doorSys, "\r\n")));
    EXPECT_EQ(d.lineSpeed, 38400u);
    EXPECT_EQ(d.remote, true);
    std::vector<std::string> door32 = Door32;
    door32[0] = "0";
    d = ReadDropFile(write("DOOR32.SYS", Join(door32, "\r\n")));
    EXPECT_EQ(d.lineSpeed, 0u);
    EXPECT_EQ(d.remote, false);
}

// DOOR32.SYS as each BBS writes it for a native door, and the connection it gives. Only a
// telnet caller with a handle above 0 is a socket; the rest are on standard input and output.
TEST_F(DropFileTest, WhatEachBbsWritesInDoor32Sys) {
    struct Case {
        std::string bbs, name, type, handle;
        ConnectionKind connection;
        int socketFd;
        std::uint32_t lineSpeed;
        bool remote;
    };
    const Case cases[] = {
        {"Synchronet socket", "DOOR32.SYS", "2", "5", ConnectionKind::Socket, 5, 38400, true},
        {"Synchronet stdio", "DOOR32.SYS", "0", "-1", ConnectionKind::Auto, -1, 0, false},
        {"Mystic", "door32.sys", "2", "7", ConnectionKind::Socket, 7, 38400, true},
        {"ENiGMA stdio", "DOOR32.SYS", "2", "-1", ConnectionKind::Auto, -1, 38400, true},
        {"handle 0", "DOOR32.SYS", "2", "0", ConnectionKind::Auto, -1, 38400, true},
        {"serial", "DOOR32.SYS", "1", "3", ConnectionKind::Auto, -1, 38400, true},
        {"local, any handle", "DOOR32.SYS", "0", "junk", ConnectionKind::Auto, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bbs);
        std::vector<std::string> lines = Door32;
        lines[0] = c.type;
        lines[1] = c.handle;
        fs::path file = write(c.name, Join(lines, "\r\n"));
        Settings s;
        ApplyDropFile(ReadDropFile(file), s);
        EXPECT_EQ(s.connection, c.connection);
        EXPECT_EQ(s.socketFd, c.socketFd);
        EXPECT_EQ(s.socketFrom, c.socketFd >= 0 ? file.string() + ":2" : "");
        EXPECT_EQ(s.lineSpeed, c.lineSpeed);
        EXPECT_EQ(s.remoteCaller, c.remote);
        EXPECT_EQ(s.node, 3);
    }
}

// Only DORINFO1.DEF to DORINFO9.DEF tell the node: the other names mean different nodes to
// different BBSes.
TEST_F(DropFileTest, OnlyDorinfo1To9TellTheNode) {
    struct Case {
        std::string name;
        std::optional<int> node;
    };
    const Case cases[] = {{"DORINFO1.DEF", 1},   {"dorinfo9.def", 9},   {"DORINFO0.DEF", {}},
                          {"DORINFO10.DEF", {}}, {"DORINFO1A.DEF", {}}, {"DORINFOA.DEF", {}},
                          {"DORINFO.DEF", {}},   {"node1.drop", {}}};
    for (const Case& c : cases) {
        DropFile d = ReadDropFile(write(c.name, Join(DorInfo, "\r\n")));
        EXPECT_EQ(d.format, DropFormat::DorInfo) << c.name;
        EXPECT_EQ(d.node, c.node) << c.name;
    }
}

// A FIFO with no writer, a device or a socket is refused at once, never waited on or read.
TEST_F(DropFileTest, OnlyARegularFileIsRead) {
    fs::path fifo = temp.path() / "DOOR32.SYS";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path sock = temp.path() / "DOOR.SYS";
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        fs::path file;
        std::string why;
    };
    const Case cases[] = {{fifo, "a FIFO, not a regular file"},
                          {sock, "a socket, not a regular file"},
                          {"/dev/null", "a device, not a regular file"}};
    for (const Case& c : cases) {
        try {
            ReadDropFile(c.file);
            ADD_FAILURE() << c.file;
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.what(), c.file.string() + ": cannot read the drop file: " + c.why);
        }
    }
    ::close(s);
}

TEST_F(DropFileTest, ValuesGoIntoTheSettings) {
    Settings s;
    DropFile d{DropFormat::Door32, 3, "Ann", false, 5, minutes(0), 2, 9, 9600, true, "DOOR32.SYS"};
    ApplyDropFile(d, s);
    EXPECT_EQ(s.node, 3);
    EXPECT_EQ(s.user, "Ann");
    EXPECT_TRUE(s.plain);
    EXPECT_EQ(s.rows, 10);               // a page length under 10 is 10
    EXPECT_EQ(s.timeLimit, minutes(1));  // no time left is not "no limit"
    EXPECT_EQ(s.connection, ConnectionKind::Socket);
    EXPECT_EQ(s.socketFd, 9);
    EXPECT_EQ(s.socketFrom, "DOOR32.SYS:2");
    EXPECT_EQ(s.lineSpeed, 9600u);
    EXPECT_TRUE(s.remoteCaller);
    d = DropFile{DropFormat::Door32, {}, {}, {}, {}, minutes(32767), 0, {}, {}, false, {}};
    Settings local;
    ApplyDropFile(d, local);
    EXPECT_EQ(local.timeLimit, minutes(24 * 60));
    EXPECT_EQ(local.connection, ConnectionKind::Auto);
    EXPECT_EQ(local.node, 1);
    EXPECT_FALSE(local.remoteCaller);
}

}  // namespace
}  // namespace doorhost::testing
