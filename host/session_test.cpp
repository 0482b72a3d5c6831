// The session's key handling over a stdio connection on pipes.
#include "host/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

// The door prints while the caller's terminal reads; at each "-- More --" he presses a key.
struct Printed {
    std::string output;
    int pauses = 0;
};
Printed PrintAnswering(Session& session, int input, int output, const std::string& text) {
    Printed printed;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (;;) {
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                if (done)
                    return;
                continue;
            }
            char buffer[4096];
            ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0)
                return;
            printed.output.append(buffer, static_cast<std::size_t>(n));
            if (printed.output.ends_with("-- More --")) {
                ++printed.pauses;
                EXPECT_EQ(::write(input, " ", 1), 1);
            }
        }
    });
    session.print(text);
    session.flush();  // as the door's next wait for a key does
    done = true;
    caller.join();
    return printed;
}

std::string Lines(int from, int to, std::string_view end = "\n") {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + std::string(end);
    return text;
}

// 25 rows: 24 lines go out, then the pause before the 25th; the key goes and so does the prompt.
TEST_F(SessionTest, OutputThatWouldScrollAScreenAwayPauses) {
    Printed p = PrintAnswering(*session, input[1], output[0], Lines(1, 30));
    EXPECT_EQ(p.pauses, 1);
    EXPECT_EQ(p.output, Lines(1, 24, "\r\n") + "-- More --\r          \r" + Lines(25, 30, "\r\n"));
    EXPECT_EQ(session->pollKey(), 0);  // the key was the pause's
}

TEST_F(SessionTest, NoPauseWhereTheCallerSawTheScreen) {
    struct Case {
        const char* what;
        std::vector<std::string> prints;  // a key read by the door between two
        int pauses;
    };
    const Case cases[] = {
        {"one screen", {Lines(1, 24)}, 0},
        {"colour codes and a sequence after a screen", {Lines(1, 24) + "\x01\x1b[1;1H\x02"}, 0},
        {"and then a visible byte", {Lines(1, 24) + "\x01\x1b[1;1Hx"}, 1},
        {"a form feed starts again", {Lines(1, 20) + "\f" + Lines(1, 24)}, 0},
        {"a key the door reads starts again", {Lines(1, 20), Lines(1, 24)}, 0},
        {"two screens without a key", {Lines(1, 49)}, 2},
    };
    for (const Case& c : cases) {
        int pauses = 0;
        for (std::size_t i = 0; i < c.prints.size(); ++i) {
            if (i > 0) {
                type("k");
                EXPECT_EQ(session->pollKey(), 'k');
                session->keyTaken();
            }
            pauses += PrintAnswering(*session, input[1], output[0], c.prints[i]).pauses;
        }
        EXPECT_EQ(pauses, c.pauses) << c.what;
        session->print("\f");
    }
}

// A caller who typed ahead is no reader left behind: his key stays for the door.
TEST_F(SessionTest, AKeyTypedAheadIsKeptAndSkipsThePause) {
    type("d");
    Printed p = PrintAnswering(*session, input[1], output[0], Lines(1, 30));
    EXPECT_EQ(p.pauses, 0);
    EXPECT_EQ(session->pollKey(), 'd');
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

// A telnet caller who resizes his window: the host's model of his screen follows; a size out
// of range changes nothing.
TEST(SessionWindow, TheScreenModelFollowsTheCallersWindow) {
    using namespace std::string_literals;
    TempDir temp;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto send = [&](const std::string& bytes) {
        ASSERT_EQ(::write(sv[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    send(
        "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x1F"
        "\xFF\xFA\x1F\x00\x64\x00\x28\xFF\xF0"s);
    Settings settings;
    settings.systemDir = temp.path();
    NodeLog log(1, LogLevel::Info, temp.path() / "log");
    Session session(settings, OpenSocket(sv[0], {}),
                    std::make_unique<LocalTransfer>(temp.path() / "dl"),
                    CallerTerminal{true, Charset::Cp437}, log);
    EXPECT_EQ(session.screenSize(), (ScreenSize{40, 100}));
    EXPECT_EQ(session.model().rows(), 40);

    send(
        "\xFF\xFA\x1F\x00\x84\x00\x32\xFF\xF0"
        "x"s);
    EXPECT_EQ(session.waitKeys("X"), 'X');
    EXPECT_EQ(session.screenSize(), (ScreenSize{50, 132}));
    EXPECT_EQ(session.model().rows(), 50);
    EXPECT_EQ(session.model().columns(), 132);
    session.print("\x1b[50;132Hz");
    EXPECT_EQ(session.model().row(49), std::string(131, ' ') + "z");

    send(
        "\xFF\xFA\x1F\x00\x00\x00\x00\xFF\xF0"
        "y"s);
    EXPECT_EQ(session.waitKeys("Y"), 'Y');
    EXPECT_EQ(session.screenSize(), (ScreenSize{50, 132}));
    ::close(sv[0]);
    ::close(sv[1]);
}

}  // namespace
}  // namespace doorhost::testing

namespace doorhost::testing {
namespace {

// A telnet caller whose terminal type decides is not probed; one whose type tells nothing is,
// and his reply is no key.
TEST(SessionCharset, TheTerminalTypeThenTheProbe) {
    using namespace std::string_literals;
    struct Case {
        std::string type;
        std::string afterwards;  // what his terminal sends once asked
        Charset charset;
        bool probed;
    };
    const Case cases[] = {
        {"xterm-256color", "", Charset::Utf8, false},
        {"SyncTERM", "", Charset::Cp437, false},
        {"vt100", "a\x1b[1;2Rb", Charset::Utf8, true},
        {"vt100", "\x1b[1;3R", Charset::Cp437, true},
    };
    for (const Case& c : cases) {
        TempDir temp;
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string answers =
            "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFC\x1F\xFF\xFB\x18"
            "\xFF\xFA\x18\x00"s +
            c.type + "\xFF\xF0" + c.afterwards;
        ASSERT_EQ(::write(sv[1], answers.data(), answers.size()),
                  static_cast<ssize_t>(answers.size()));
        Settings settings;
        settings.systemDir = temp.path();
        NodeLog log(1, LogLevel::Info, temp.path() / "log");
        Session session(settings, OpenSocket(sv[0], {}, LineKind::Telnet, true),
                        std::make_unique<LocalTransfer>(temp.path() / "dl"),
                        CallerTerminal{true, Charset::Cp437}, log);
        session.findCharset();
        EXPECT_EQ(session.terminal().charset, c.charset) << c.type;
        char buffer[256];
        ssize_t n = ::recv(sv[1], buffer, sizeof buffer, MSG_DONTWAIT);
        std::string sent(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_EQ(sent.find("\x1b[6n") != std::string::npos, c.probed) << c.type;
        std::string keys;
        while (session.pollKey() != 0) {
            keys += static_cast<char>(session.pollKey());
            session.keyTaken();
        }
        EXPECT_EQ(keys, c.probed && c.charset == Charset::Utf8 ? "ab" : "") << c.type;
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

}  // namespace
}  // namespace doorhost::testing
