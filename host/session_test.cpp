// The session's key handling over a stdio connection on pipes.
#include "host/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "host/local_transfer.h"
#include "host/pty_session.h"

namespace doorhost::testing {
namespace {

class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        EXPECT_EQ(::pipe(input), 0);
        EXPECT_EQ(::pipe(output), 0);
        settings.systemDir = temp.path();
        log = std::make_unique<NodeLog>(1, LogLevel::Info, temp.path() / "log");
        session = std::make_unique<Session>(settings, OpenStdio(input[0], output[1], {}),
                                            std::make_unique<LocalTransfer>(temp.path() / "dl"),
                                            CallerTerminal{true, Charset::Cp437}, *log);
    }
    ~SessionTest() override {
        session.reset();
        for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(input[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    TempDir temp;
    Settings settings;
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    std::unique_ptr<NodeLog> log;
    std::unique_ptr<Session> session;
};

TEST_F(SessionTest, WaitKeysIgnoresOtherKeysAndAnswersWithTheSetsCharacter) {
    type("xq");
    EXPECT_EQ(session->waitKeys("\x1bUDQT"), 'Q');
    type("\x1b[Bu");
    EXPECT_EQ(session->waitKeys("\x1bUDQT"), 'U');
}

TEST_F(SessionTest, PollPeeksAndKeyTakenConsumes) {
    EXPECT_EQ(session->pollKey(), 0);
    type("ab");
    EXPECT_EQ(session->pollKey(), 'a');
    EXPECT_TRUE(session->keyIsRemote());
    EXPECT_EQ(session->pollKey(), 'a');
    session->keyTaken();
    EXPECT_EQ(session->pollKey(), 'b');
    session->keyTaken();
    EXPECT_EQ(session->pollKey(), 0);
    EXPECT_FALSE(session->keyIsRemote());
}

TEST_F(SessionTest, AskLineEditsAndAborts) {
    type(
        "ab\x7f"
        "c\x1b[Dd\x15xyz\b\r\n");
    EXPECT_EQ(session->askLine("> ", 255), "xy");
    type("\r");
    EXPECT_EQ(session->askLine("> ", 255), std::nullopt);
    type("abc\x1b");
    EXPECT_EQ(session->askLine("> ", 255), std::nullopt);
    type("abcdef\r");
    EXPECT_EQ(session->askLine("> ", 3), "abc");
}

// A transfer calls keepAlive between its chunks: that is activity, not an idle caller.
TEST(SessionIdle, ATransferInProgressIsNoIdleCaller) {
    TempDir temp;
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    Settings settings;
    settings.systemDir = temp.path();
    settings.idleTimeout = std::chrono::seconds(1);
    NodeLog log(1, LogLevel::Info, temp.path() / "log");
    Session session(settings, OpenStdio(input[0], output[1], {}),
                    std::make_unique<LocalTransfer>(temp.path() / "dl"),
                    CallerTerminal{true, Charset::Cp437}, log);
    EXPECT_EXIT(
        {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            while (std::chrono::steady_clock::now() < until) {
                session.keepAlive();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
}

}  // namespace
}  // namespace doorhost::testing
