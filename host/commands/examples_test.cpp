// The door directory a sysop copies from examples/: its configuration and the units and lines
// that start doorhost, run as they are written.
#include <gtest/gtest.h>
#include <poll.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/config/bbs_profile.h"
#include "host/config/setting_table.h"
#include "host/config/settings.h"
#include "host/testing/doorhost_call.h"
#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

const fs::path Examples = fs::path(DOORHOST_SOURCE_DIR) / "examples";

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example with every "#key = value" and "#[table]" line taken out of its comment; notes are
// "# text" and stay comments.
std::string Uncommented(const std::string& text) {
    return std::regex_replace(text, std::regex("^#(?=[A-Za-z\\[])", std::regex::multiline), "");
}

// Uncommented, the example loads: no key in it is unknown or misspelt, no value out of range.
// It names every key doorhost reads, and a key's value is its default where it has one.
TEST(ExampleConfig, NamesEveryKeyAtItsDefault) {
    fs::path file = Examples / "doorhost.toml";
    std::string text = Uncommented(ReadText(file));
    ASSERT_NE(text, ReadText(file));
    Settings loaded;
    // Under a name of no file: the mode of the example's own file is no copy's.
    ASSERT_NO_THROW(ApplyConfigText(Examples / "uncommented.toml", text, loaded));

    toml::table keys = toml::parse(text, file.string());
    std::vector<std::string> expected = StructuredKeyNames();
    for (const Setting& setting : SettingTable())
        if (!setting.key.empty())
            expected.emplace_back(setting.key);
    for (const std::string& key : expected)
        EXPECT_TRUE(keys.at_path(key)) << key << " is not in examples/doorhost.toml";

    const Settings defaults;
    EXPECT_EQ(loaded.node, defaults.node);
    EXPECT_EQ(loaded.user, defaults.user);
    EXPECT_EQ(loaded.downloadDir, file.parent_path() / defaults.downloadDir);
    EXPECT_EQ(loaded.plain, defaults.plain);
    // The line's keys show what the default profile gives.
    EXPECT_EQ(loaded.bbs, defaults.bbs);
    EXPECT_EQ(SocketLine(loaded), SocketLine(defaults));
    EXPECT_EQ(StdioLine(loaded), StdioLine(defaults));
    EXPECT_EQ(CarriesBinary(loaded), CarriesBinary(defaults));
    EXPECT_EQ(EscapesControls(loaded), EscapesControls(defaults));
    EXPECT_EQ(loaded.rows, defaults.rows);
    EXPECT_EQ(loaded.columns, defaults.columns);
    EXPECT_EQ(loaded.idleTimeout, defaults.idleTimeout);
    EXPECT_EQ(loaded.timeLimit, defaults.timeLimit);
    EXPECT_EQ(loaded.lineSpeed, defaults.lineSpeed);
    EXPECT_EQ(loaded.summaryPause, defaults.summaryPause);
    EXPECT_EQ(loaded.logLevel, defaults.logLevel);
    EXPECT_EQ(loaded.protocols, defaults.protocols);
    EXPECT_TRUE(loaded.programs == defaults.programs);
    EXPECT_EQ(loaded.lists.bbsName, defaults.lists.bbsName);
    EXPECT_EQ(loaded.lists.newDays, defaults.lists.newDays);
    EXPECT_EQ(loaded.limits.files, defaults.limits.files);
    EXPECT_EQ(loaded.limits.bytes, defaults.limits.bytes);
    EXPECT_EQ(loaded.limits.uploadBytes, defaults.limits.uploadBytes);
    EXPECT_EQ(loaded.limits.matchesPerLine, defaults.limits.matchesPerLine);
    EXPECT_EQ(loaded.limits.requestLines, defaults.limits.requestLines);
    EXPECT_EQ(loaded.limits.dailyFiles, defaults.limits.dailyFiles);
    EXPECT_EQ(loaded.limits.dailyBytes, defaults.limits.dailyBytes);
    EXPECT_EQ(loaded.mailers.areas, defaults.mailers.areas);
    EXPECT_EQ(loaded.mailers.files, defaults.mailers.files);
    EXPECT_EQ(loaded.mailers.bytes, defaults.mailers.bytes);
    EXPECT_EQ(loaded.mailers.filesPerDay, defaults.mailers.filesPerDay);
    EXPECT_EQ(loaded.mailers.bytesPerDay, defaults.mailers.bytesPerDay);
    EXPECT_EQ(loaded.mailers.unlisted, defaults.mailers.unlisted);
    EXPECT_EQ(loaded.mailers.unprotected, defaults.mailers.unprotected);
}

// A unit's ExecStart as systemd splits it: words at blanks, "\\" for a backslash.
std::vector<std::string> ExecStart(const std::string& unit) {
    std::smatch line;
    if (!std::regex_search(unit, line, std::regex("^ExecStart=(.*)$", std::regex::multiline)))
        return {};
    std::vector<std::string> words;
    std::istringstream in(line[1].str());
    for (std::string word; in >> word;)
        words.push_back(std::regex_replace(word, std::regex("\\\\\\\\"), "\\"));
    return words;
}

// What the caller's line brings until the host hangs up.
std::string UntilHangUp(int fd) {
    std::string bytes;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[512];
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// The systemd units as systemd runs them, under Debian's systemd-socket-activate: a telnet
// caller has the menu, a batch with his own lrzsz and leaves; a second caller at the same time
// finds the node taken and is told so before the line closes.
TEST(SocketActivation, TheUnitsServeACallerAndTellASecondTheNodeIsBusy) {
    std::string socket = ReadText(Examples / "systemd" / "filereq.socket");
    std::string service = ReadText(Examples / "systemd" / "filereq@.service");
    EXPECT_TRUE(std::regex_search(socket, std::regex("^Accept=yes$", std::regex::multiline)));
    EXPECT_TRUE(
        std::regex_search(service, std::regex("^StandardInput=socket$", std::regex::multiline)));
    std::vector<std::string> command = ExecStart(service);
    ASSERT_GE(command.size(), 4u) << service;
    EXPECT_EQ(command[0], "/usr/bin/doorhost");
    auto socketFd = std::find(command.begin(), command.end(), "--socket-fd");
    ASSERT_NE(socketFd, command.end());
    EXPECT_EQ(socketFd[1], "0");
    auto module = std::find(command.begin(), command.end(), "filereq");
    ASSERT_NE(module, command.end());
    EXPECT_EQ(module[1], "/A=C:\\LISTS\\ALLFILES.TXT");

    // The build's doorhost and door on the demo; what the sysop's configuration would say of
    // the node's places is given here, in the test's directory.
    TempDir temp;
    DoorhostCall door(temp.path());
    command[0] = DOORHOST_BINARY;
    for (std::string& word : command)
        if (word == "filereq")
            word = DOORHOST_IMAGE;
    auto config = std::find(command.begin(), command.end(), "--config");
    ASSERT_NE(config, command.end());
    config[1] = (fs::path(DOORHOST_SOURCE_DIR) / "demo" / "doorhost.toml").string();
    fs::create_directories(temp.path() / "system");
    command.insert(
        command.begin() + 1,
        {"--system-dir", (temp.path() / "system").string(), "--log-file", door.log().string(),
         "--ledger", (temp.path() / "filereq.db").string(), "--summary-pause", "0"});
    Launcher launcher;
    launcher.kind = Launcher::Activated;
    launcher.command = command;
    door.start(launcher);
    ASSERT_TRUE(door.waitFor("Download ALLFILES list"));

    std::string second = UntilHangUp(door.dial());
    EXPECT_NE(second.find("Node 1 is busy"), std::string::npos) << second;
    EXPECT_NE(ReadFile(door.log()).find("node 1 is in use"), std::string::npos)
        << ReadFile(door.log());

    CallerUploadsAndDownloads(door, DemoBatch());
}

}  // namespace
}  // namespace doorhost::testing
