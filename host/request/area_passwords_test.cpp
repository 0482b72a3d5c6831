#include "host/request/area_passwords.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/request/menu_functions.h"
#include "host/request/request_batch.h"
#include "host/request/request_words.h"
#include "host/testing/fake_channel.h"
#include "host/testing/files.h"
#include "host/transfers/local_transfer.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

class AreaPasswordsTest : public ::testing::Test {
  protected:
    AreaPasswordsTest() {
        fs::path open = temp.path() / "open", closed = temp.path() / "closed";
        fs::create_directories(open);
        fs::create_directories(closed);
        std::ofstream(open / "free.zip") << "f";
        std::ofstream(open / "secret.zip") << "ss";
        std::ofstream(closed / "a.zip") << "aaa";
        std::ofstream(closed / "b.zip") << "bbbb";
        FileArea openArea{"OPEN", open, "", "", false, "", {{"SECRET.ZIP", "Sesame"}}};
        FileArea closedArea{"CLOSED", closed, "", "", false, "Gate", {{"b.zip", "Bee"}}};
        areas = std::make_unique<FileAreas>(std::vector<FileArea>{openArea, closedArea});
    }
    TempDir temp;
    std::unique_ptr<FileAreas> areas;
};

// A file's own password, the area's, none; right, wrong, missing; one word or a pattern.
TEST_F(AreaPasswordsTest, EachLineGetsWhatItsPasswordOpens) {
    struct Case {
        std::string line;
        std::string shownLine;
        std::string result;
        std::size_t refusals;
    };
    const Case cases[] = {
        {"secret.zip !Sesame", "secret.zip !***", "found, 2 bytes", 0},
        {"secret.zip", "secret.zip", "refused: password required", 1},
        {"secret.zip !sesame", "secret.zip !***", "refused: wrong password", 1},
        {"secret.zip !", "secret.zip !***", "refused: password required", 1},
        {"secret.zip +10 !Sesame !x", "secret.zip +10 !*** !***", "found, 2 bytes (time ignored)",
         0},
        {"free.zip !anything", "free.zip !***", "found, 1 byte (password ignored)", 0},
        {"a.zip !Gate", "a.zip !***", "found, 3 bytes", 0},
        {"b.zip !Gate", "b.zip !***", "refused: wrong password", 1},
        {"b.zip !Bee", "b.zip !***", "found, 4 bytes", 0},
        {"*.zip !Gate", "*.zip !***", "2 files, 4 bytes; 2 files refused: wrong password", 2},
        {"*.zip", "*.zip", "1 file, 1 byte; 3 files refused: password required", 3},
    };
    for (const Case& c : cases) {
        BatchPlan plan = PlanBatch(c.line + "\n", *areas, Limits{});
        ASSERT_EQ(plan.lines.size(), 1u);
        EXPECT_EQ(plan.lines[0].line, c.shownLine);
        EXPECT_EQ(ResultWords(plan.lines[0]), c.result) << c.line;
        EXPECT_EQ(plan.passwordRefusals, c.refusals) << c.line;
    }
    EXPECT_EQ(CheckPassword("abc", std::string_view("abc")), PasswordCheck::Right);
    EXPECT_EQ(CheckPassword("abc", std::string_view("abcabc")), PasswordCheck::Wrong);
    EXPECT_EQ(CheckPassword("abc", std::string_view("")), PasswordCheck::Wrong);
    EXPECT_EQ(CheckPassword("", std::string_view("abc")), PasswordCheck::NotNeeded);
    // Wherever it stands: the name's own word, after a blank or a tab, inside a word.
    EXPECT_EQ(WithoutPasswords("!a b !c\t!d e!f ! g"), "!*** b !***\t!*** e!*** !*** g");
}

// A missing and a wrong password wait alike before the results; neither the password nor the
// caller's guess reaches his screen or the log.
TEST_F(AreaPasswordsTest, RefusalsWaitAlikeAndNoPasswordIsShownOrLogged) {
    fs::path system = temp.path() / "sys";
    fs::create_directories(system);
    DosPathResolver paths({{'C', temp.path()}}, system);
    Limits limits;
    LocalTransfer transfer(temp.path() / "downloads", LocalTransfer::Uploads::FromConsole);
    for (const char* list : {"secret.zip\r\n", "secret.zip !Guess\r\n",
                             "[CLOSED]\r\na.zip !Sesame\r\n", "secret.zip !Sesame\r\n"}) {
        FakeChannel channel;
        std::vector<std::chrono::milliseconds> waits;
        MenuContext context{paths, *areas, limits, system, transfer};
        context.wait = [&](std::chrono::milliseconds ms) { waits.push_back(ms); };
        MenuFunctions menu(context, channel, {});
        std::ofstream(system / "reqlist.001") << list;
        channel.keys = "N";
        menu.run(32, "/F=@" + (system / "reqlist.001").string());
        bool refused = std::string_view(list) != "secret.zip !Sesame\r\n";
        EXPECT_EQ(waits, refused ? std::vector{std::chrono::milliseconds(2000)}
                                 : std::vector<std::chrono::milliseconds>{})
            << list;
        for (const std::string& text :
             std::vector<std::string>(channel.notes.begin(), channel.notes.end()))
            for (const char* word : {"Sesame", "Guess", "Gate"})
                EXPECT_EQ(text.find(word), std::string::npos) << text;
        for (const char* word : {"Sesame", "Guess", "Gate"})
            EXPECT_EQ(channel.shown.find(word), std::string::npos) << channel.shown;
    }
}

}  // namespace
}  // namespace doorhost::testing
