#include "module/app/main.h"

#include <gtest/gtest.h>

#include "tests/case_name.h"
#include "tests/door_screens.h"
#include "tests/door_session.h"
#include "tests/test_host.h"

namespace {

using testhost::RunDoor;
using testhost::TestHost;

const std::string Rule(76, '\xC4');

const std::string TitleBox = "\f\n\n \x05\xDA" + Rule + "\xBF\n" + " \x05\xB3\x03" +
                             std::string(26, ' ') + "F I L E   R E Q U E S T" +
                             std::string(27, ' ') + "\x05\xB3\n" + " \x05\xC0" + Rule +
                             "\xD9\n\n\n";

std::string MenuLine(char key, const std::string& text) {
    return std::string(22, ' ') + "\x02" + key + " \x07...: \x06" + text + "\n";
}

TEST(Menu, TitleBoxAndMenuWithAllAndNewFiles) {
    TestHost host;
    host.type("Q");
    auto session = RunDoor({"DOOR", "/a=c:\\lists\\all.zip", "/n=c:\\lists\\new.zip"});
    EXPECT_EQ(session.result, 0);
    const std::string expected =
        TitleBox + std::string(36, ' ') + "\x07M E N U\n" + std::string(36, ' ') + "\x03" +
        std::string(7, '\xC4') + "\n\n" + MenuLine('A', "Download ALLFILES list") +
        MenuLine('N', "Download NEWFILES list") + MenuLine('U', "Upload your request file") +
        MenuLine('D', "Download the requested files") + "\n" + MenuLine('Q', "Quit") + "\n" +
        std::string(22, ' ') + "\x07Select: ";
    EXPECT_EQ(testhost::Escape(host.output), testhost::Escape(expected));
}

TEST(Menu, ScreenOfTheTitleBoxAndMenu) {
    TestHost host;
    host.type("Q");
    RunDoor({"DOOR", "/E=C:\\LISTS\\EXAMPLE.REQ"});
    EXPECT_EQ(host.screenText(), testhost::MenuScreen(false, false, true));
}

struct CommandLineCase {
    const char* title;
    std::vector<std::string> arguments;
    const char* keySet;                // what the menu waits for
    std::vector<std::string> changed;  // the arguments afterwards
    FILEREQ_PRINTS_AS_TITLE(CommandLineCase)
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, SetsKeysAndChangesArguments) {
    const CommandLineCase& c = GetParam();
    TestHost host;
    host.type("Q");
    auto session = RunDoor(c.arguments);
    auto waits = host.callsTo(133);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].text, "\"" + testhost::Escape(c.keySet) + "\"");
    EXPECT_EQ(session.arguments, c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        CommandLineCase{"none", {}, "\x1bUDQT", {}},
        CommandLineCase{"one is not examined", {"/a=x"}, "\x1bUDQT", {"/a=x"}},
        CommandLineCase{"three",
                        {"door", "/a=c:\\lists\\all.zip", "/n=c:\\lists\\new.zip"},
                        "\x1bUDQTAN",
                        {"DFOR", "/F=C:\\LISTS\\ALL.ZIP", "/F=C:\\LISTS\\NEW.ZIP"}},
        CommandLineCase{
            "other letter sets nothing", {"/x=foo", "/e=r"}, "\x1bUDQTE", {"/F=FOO", "/F=R"}},
        CommandLineCase{"one character skipped", {"x", "", "/a=b"}, "\x1bUDQTA", {"x", "", "/F=B"}},
        CommandLineCase{"given twice", {"/a=1", "/a=2"}, "\x1bUDQTAA", {"/F=1", "/F=2"}}),
    testhost::ByTitle());

TEST(Menu, DownloadsTheConfiguredFiles) {
    TestHost host;
    host.type("anEq");
    RunDoor({"DOOR", "/a=c:\\lists\\all.zip", "/n=c:\\lists\\new.zip", "/e=c:\\ex.req"});
    using Call = std::pair<std::int16_t, std::string>;
    EXPECT_EQ(host.menuCalls, (std::vector<Call>{{32, "/F=C:\\LISTS\\ALL.ZIP"},
                                                 {32, "/F=C:\\LISTS\\NEW.ZIP"},
                                                 {32, "/F=C:\\EX.REQ"}}));
}

TEST(Menu, DownloadWithoutRequestAndRedrawOnlyDrawAgain) {
    TestHost host;
    host.type("DT\x1b");
    auto session = RunDoor({});
    EXPECT_EQ(session.result, 0);
    EXPECT_TRUE(host.menuCalls.empty());
    EXPECT_TRUE(host.callsTo(63).empty());
    EXPECT_EQ(host.callsTo(133).size(), 3u);
}

TEST(Menu, QuitAndEscapeReleaseEverything) {
    for (const char* key : {"Q", "q", "\x1b"}) {
        TestHost host;
        host.type(key);
        auto session = RunDoor({"DOOR", "/a=x", "/n=y", "/e=z"});
        EXPECT_EQ(session.result, 0) << key;
        EXPECT_EQ(host.blocks(), 0u) << key;
    }
}

TEST(Menu, NoMemoryForTheMenuFilesOrTheKeysReturnsAtOnce) {
    // The record, and the 17-byte block of the menu's keys.
    for (std::uint16_t size : {std::uint16_t{sizeof(MenuFiles)}, std::uint16_t{17}}) {
        TestHost host;
        host.failAllocationsOfSize = size;
        auto session = RunDoor({"DOOR", "/a=x"});
        EXPECT_EQ(session.result, 0) << size;
        EXPECT_TRUE(host.output.empty()) << size;
        EXPECT_TRUE(host.callsTo(133).empty()) << size;
        EXPECT_EQ(host.blocks(), 0u) << size;
        EXPECT_EQ(session.arguments[1], "/a=x") << size;
    }
}

TEST(Menu, AFileThatCouldNotBeKeptGetsNoKey) {
    TestHost host;
    host.type("Q");
    host.failAllocationsOfSize = 33;  // the block for the 22 characters of the A parameter
    RunDoor({"DOOR", "/a=c:\\lists\\allfiles.txt", "/n=x"});
    auto waits = host.callsTo(133);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].text, "\"\\x1BUDQTN\"");
}

}  // namespace
