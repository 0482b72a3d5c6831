// The door directory a sysop copies from examples/: its configuration and the units and lines
// that start doorhost, run as they are written.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "host/config/setting_table.h"
#include "host/config/settings.h"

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
    EXPECT_EQ(loaded.telnet, defaults.telnet);
    EXPECT_EQ(loaded.rows, defaults.rows);
    EXPECT_EQ(loaded.columns, defaults.columns);
    EXPECT_EQ(loaded.idleTimeout, defaults.idleTimeout);
    EXPECT_EQ(loaded.timeLimit, defaults.timeLimit);
    EXPECT_EQ(loaded.lineSpeed, defaults.lineSpeed);
    EXPECT_EQ(loaded.summaryPause, defaults.summaryPause);
    EXPECT_EQ(loaded.logLevel, defaults.logLevel);
    EXPECT_EQ(loaded.protocols, defaults.protocols);
    EXPECT_EQ(loaded.zmodemSend, defaults.zmodemSend);
    EXPECT_EQ(loaded.zmodemReceive, defaults.zmodemReceive);
    EXPECT_EQ(loaded.ymodemSend, defaults.ymodemSend);
    EXPECT_EQ(loaded.ymodemReceive, defaults.ymodemReceive);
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

}  // namespace
}  // namespace doorhost::testing
