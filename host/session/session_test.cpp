// The session's key handling over a stdio connection on pipes.
#include "host/session/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "host/screen/more_prompt.h"
#include "host/session/services.h"
#include "host/testing/driven_clock.h"
#include "host/testing/pty_session.h"
#include "host/transfers/local_transfer.h"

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
Printed PrintAnswering(Session& session, int input, int output, const std::string& text,
                       char answer = ' ') {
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
            if (printed.output.ends_with(MorePrompt)) {
                ++printed.pauses;
                EXPECT_EQ(::write(input, &answer, 1), 1);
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
    EXPECT_EQ(p.output, Lines(1, 24, "\r\n") + std::string(MorePrompt) + MoreErased() +
                            Lines(25, 30, "\r\n"));
    EXPECT_EQ(session->pollKey(), 0);  // the key was the pause's
}

// At the pause C (or any other key) goes on a screen at a time, N goes on without pausing
// and Q shows nothing more of what the door prints until it waits for a key, when its prompt,
// the unfinished last line, shows.
TEST_F(SessionTest, AtThePauseCGoesOnNGoesNonStopAndQSkipsToTheDoorsPrompt) {
    const std::string more = std::string(MorePrompt) + MoreErased();
    struct Case {
        char key;
        int pauses;
        std::string shown;
    };
    const Case cases[] = {
        {'c', 3,
         Lines(1, 24, "\r\n") + more + Lines(25, 48, "\r\n") + more + Lines(49, 72, "\r\n") + more +
             Lines(73, 80, "\r\n")},
        {'N', 1, Lines(1, 24, "\r\n") + more + Lines(25, 80, "\r\n")},
        {'q', 1, Lines(1, 24, "\r\n") + more},
    };
    for (const Case& c : cases) {
        Printed p = PrintAnswering(*session, input[1], output[0], Lines(1, 80) + "Select: ", c.key);
        EXPECT_EQ(p.pauses, c.pauses) << c.key;
        EXPECT_EQ(p.output, c.shown + (c.key == 'q' ? "" : "Select: ")) << c.key;
        // The door waits at its prompt; the caller's key there ends the choice.
        type("x");
        session->waitAnyKey();
        std::string prompt(16, '\0');
        ssize_t n = c.key == 'q' ? ::read(output[0], prompt.data(), prompt.size()) : 0;
        EXPECT_EQ(prompt.substr(0, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
                  c.key == 'q' ? "Select: " : "")
            << c.key;
    }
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

// Memory running out inside a service ends the session there, never by an exception through the
// door's frames: the log and the caller are told, and the status is a failure.
TEST_F(SessionTest, OutOfMemoryInAServiceEndsTheSessionSayingSo) {
    std::uintptr_t table[HostServiceCount];
    FillServiceTable(table);
    auto printf = reinterpret_cast<HostPrintfFn>(table[HostServicePrintf]);
    auto format = reinterpret_cast<HostFormatFn>(table[HostServiceFormat]);
    for (bool viaFormat : {false, true}) {
        EXPECT_EXIT(
            {
                FailNextFormat();
                if (viaFormat)
                    format("%d files", 3);
                else
                    printf("%d files", 3);
                ::_exit(0);
            },
            ::testing::ExitedWithCode(ExitFailed), "");
        ::fcntl(output[0], F_SETFL, O_NONBLOCK);
        char buffer[512];
        ssize_t n = ::read(output[0], buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
                  "\x1b[0m\r\n\r\nThe host ran out of memory; the session ends.\r\n");
    }
    const std::string text = ReadFile(temp.path() / "log");
    const std::string line = " node 1 error: session ends: out of memory (status 1)\n";
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size())
        ++lines;
    EXPECT_EQ(lines, 2u) << text;
}

// The door's echo of a line it refused: a printable line as it came, a control character of
// the caller's as a "?" (an OSC title, a clear screen, a colour code of the host), and a
// password of his masked wherever it stands.
TEST_F(SessionTest, TheRefusedLinesEchoActsOnNothingAndShowsNoPassword) {
    std::uintptr_t table[HostServiceCount];
    FillServiceTable(table);
    auto printf = reinterpret_cast<HostPrintfFn>(table[HostServicePrintf]);
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    auto echo = [&](const char* line, bool longForm) {
        if (longForm)
            printf("%c   Not allowed: %c%.*s...\n\n", 1, 6, 12, line);
        else
            printf("%c   Not allowed: %c%s\n", 1, 6, line);
        session->flush();
        char buffer[512];
        ssize_t n = ::read(output[0], buffer, sizeof buffer);
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    };
    std::string plain = echo("x", false);
    ASSERT_GE(plain.size(), 3u);
    std::string before = plain.substr(0, plain.size() - 3);  // the colours, up to "x\r\n"
    struct Case {
        const char* line;
        bool longForm;
        std::string shown;
    };
    const Case cases[] = {
        {"C:\\CONFIG.SYS ..\\x [y] \x9b\xe1~", false, "C:\\CONFIG.SYS ..\\x [y] \x9b\xe1~"},
        {"..\\a\x1b]0;owned\x07\x1b[2J\x01\x7f", false, "..\\a?]0;owned??[2J??"},
        {"C:\\FILES\\SECRET.ZIP !F1rst-Pw-8830 +5", false, "C:\\FILES\\SECRET.ZIP !*** +5"},
        {"!F1rst-Pw-8830 a/b", false, "!*** a/b"},
        {"a/b!F1rst-Pw-8830\x1b[2J", true, "a/b!***...\r\n"},
        {"0123456789\x1b[2Jabc", true, "0123456789?[...\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(echo(c.line, c.longForm), before + c.shown + "\r\n") << c.line;
}

// Every way out writes what the door sent before, ahead of the farewell.
TEST_F(SessionTest, WhatIsHeldGoesOutAtTheEnd) {
    struct Case {
        const char* what;
        std::function<void(Session&)> end;
        int status;
        std::string after;
    };
    const Case cases[] = {
        {"a time-out", [](Session& s) { s.end(ExitTimeOut, "time-out", "\nbye\n"); }, ExitTimeOut,
         "\x1b[0m\r\nbye\r\n"},
        {"a hang-up", [](Session& s) { s.hangUp("test"); }, ExitHangUp, ""},
        {"the normal end",
         [](Session& s) {
             s.finish();
             ::_exit(0);
         },
         0, "\x1b[0m"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                session->print("held\n");
                c.end(*session);
            },
            ::testing::ExitedWithCode(c.status), "")
            << c.what;
        char buffer[256];
        ssize_t n = ::read(output[0], buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
                  "held\r\n" + c.after)
            << c.what;
    }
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
    EXPECT_EXIT(
        {
            DrivenClock clock;
            Session session(settings, OpenStdio(input[0], output[1], {}),
                            std::make_unique<LocalTransfer>(temp.path() / "dl"),
                            CallerTerminal{true, Charset::Cp437}, log);
            for (int i = 0; i < 75; ++i) {
                session.keepAlive();
                clock.advance(std::chrono::milliseconds(20));
            }
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
}

// The idle time-out, its warning and the time limit on the driven clock, the caller at a key
// wait on a pty as a BBS hands it over: what he is told, when (the clock's marks among his
// output, in ms), the status, and his terminal as it was found.
TEST(SessionDeadlines, TheCallerIsWarnedThenTheSessionEnds) {
    using std::chrono::milliseconds;
    using std::chrono::minutes;
    using std::chrono::seconds;
    struct Case {
        const char* what;
        seconds idle;
        minutes limit;
        std::vector<milliseconds> marks;
        std::vector<std::pair<milliseconds, std::string>> keys;  // typed then, none of them Q
        std::string told;
    };
    const std::string idle2 =
        "\r\n\r\nAre you still there? Without a key the session ends in 1 second.\r\n";
    const Case cases[] = {
        {"no key for the idle time-out",
         seconds(2),
         minutes(0),
         {milliseconds(999), milliseconds(1001), milliseconds(1999), milliseconds(2001)},
         {},
         "<999>" + idle2 +
             "<1001><1999>\x1b[0m\r\n\r\nNo key for 2 seconds: the session ends.\r\n"},
        {"a key puts it off",
         seconds(2),
         minutes(0),
         {milliseconds(1001), milliseconds(2499), milliseconds(3499), milliseconds(3501)},
         {{milliseconds(1500), "x"}},
         idle2 + "<1001><2499>" + idle2 +
             "<3499>\x1b[0m\r\n\r\nNo key for 2 seconds: the session ends.\r\n"},
        {"a warning a minute before",
         minutes(5),
         minutes(0),
         {minutes(4) - milliseconds(1), minutes(5) - milliseconds(1)},
         {},
         "<239999>\r\n\r\nAre you still there? Without a key the session ends in 1 minute.\r\n"
         "<299999>\x1b[0m\r\n\r\nNo key for 5 minutes: the session ends.\r\n"},
        {"the time limit, keys or none",
         minutes(5),
         minutes(2),
         {minutes(1) - milliseconds(1), minutes(2) - milliseconds(1)},
         {{seconds(30), "x"}, {seconds(90), "x"}},
         "<59999>\r\n\r\nYou have one minute left.\r\n<119999>\x1b[0m\r\n\r\nYour time is up: the "
         "session ends.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        Settings settings;
        settings.systemDir = temp.path();
        settings.idleTimeout = c.idle;
        settings.timeLimit = c.limit;
        NodeLog log(1, LogLevel::Info, temp.path() / "log");
        EXPECT_EXIT(
            {
                DrivenClock clock;
                for (milliseconds mark : c.marks)
                    clock.after(mark, [slave, mark] {
                        std::string text = "<" + std::to_string(mark.count()) + ">";
                        [[maybe_unused]] ssize_t n = ::write(slave, text.data(), text.size());
                    });
                for (const auto& [when, key] : c.keys)
                    clock.after(when, [master, typed = key] {
                        [[maybe_unused]] ssize_t n = ::write(master, typed.data(), typed.size());
                    });
                Session session(settings, OpenStdio(slave, slave, {}),
                                std::make_unique<LocalTransfer>(temp.path() / "dl"),
                                CallerTerminal{true, Charset::Cp437}, log);
                session.waitKeys("Q");
                ::_exit(0);
            },
            ::testing::ExitedWithCode(ExitTimeOut), "");
        std::string told = ReadWaiting(master);
        EXPECT_EQ(told, c.told);
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_TRUE(SameModes(after, before));
        ::close(master);
        ::close(slave);
    }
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

    // What was sent before the window grew wrapped on the screen it was sent to.
    session.print(std::string(120, 'w'));
    send(
        "\xFF\xFA\x1F\x00\x84\x00\x32\xFF\xF0"
        "x"s);
    EXPECT_EQ(session.waitKeys("X"), 'X');
    EXPECT_EQ(session.screenSize(), (ScreenSize{50, 132}));
    EXPECT_EQ(session.model().rows(), 50);
    EXPECT_EQ(session.model().columns(), 132);
    EXPECT_EQ(session.model().row(1), std::string(20, 'w'));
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

namespace doorhost::testing {
namespace {

// A caller's line that tells what the session did with it: each write as it went, the bytes
// held, and the time-out of each look at the line.
class RecordingConnection final : public Connection {
  public:
    struct Record {
        std::vector<std::string> writes;
        std::string held;
        std::vector<std::chrono::milliseconds> looks;
        std::string keys;  // for the next look
    };
    explicit RecordingConnection(Record& record) : record_(record) {}
    std::string_view kind() const override { return "recording"; }
    void read(std::string& into, std::chrono::milliseconds timeout) override {
        record_.looks.push_back(timeout);
        into += record_.keys;
        record_.keys.clear();
    }
    void write(std::string_view bytes) override {
        flush();
        if (!bytes.empty())
            record_.writes.emplace_back(bytes);
    }
    void hold(std::string_view bytes) override { record_.held += bytes; }
    void flush() override {
        if (!record_.held.empty())
            record_.writes.push_back(std::exchange(record_.held, {}));
    }
    void setWriteTimeout(std::chrono::milliseconds) override {}
    ScreenSize size() const override { return {}; }
    void restore() noexcept override {}
    std::unique_ptr<TransferLink> openTransferLink() override { return nullptr; }

  private:
    Record& record_;
};

// A transfer that tells what the caller had been sent when it began, and shows a line.
class PeekingTransfer final : public Transfer {
  public:
    explicit PeekingTransfer(RecordingConnection::Record& record) : record_(record) {}
    std::string_view name() const override { return "peeking"; }
    SendSummary send(const std::vector<OutgoingFile>&, CallerChannel& channel) override {
        writesAtStart = record_.writes;
        heldAtStart = record_.held;
        channel.show("sending\n");
        writesAfterShow = record_.writes.size();
        return {};
    }
    ReceiveResult receive(const std::filesystem::path&, std::uint64_t, CallerChannel&) override {
        return {};
    }
    std::vector<std::string> writesAtStart;
    std::string heldAtStart;
    std::size_t writesAfterShow = 0;

  private:
    RecordingConnection::Record& record_;
};

class HeldOutputTest : public ::testing::Test {
  protected:
    HeldOutputTest() {
        settings.systemDir = temp.path();
        settings.idleTimeout = std::chrono::seconds(0);
        settings.summaryPause = 0;
        log = std::make_unique<NodeLog>(1, LogLevel::Info, temp.path() / "log");
        auto transfer = std::make_unique<PeekingTransfer>(record);
        peeking = transfer.get();
        session = std::make_unique<Session>(settings, std::make_unique<RecordingConnection>(record),
                                            std::move(transfer),
                                            CallerTerminal{true, Charset::Cp437}, *log);
    }

    DrivenClock clock;
    TempDir temp;
    Settings settings;
    RecordingConnection::Record record;
    PeekingTransfer* peeking = nullptr;
    std::unique_ptr<NodeLog> log;
    std::unique_ptr<Session> session;
};

// The door's prints go out together once it waits for a key, whichever way it waits.
TEST_F(HeldOutputTest, ThePrintsGoOutInOneWriteWhenTheDoorWaits) {
    struct Wait {
        const char* what;
        std::function<void(Session&)> wait;
        std::string shown;  // what the wait itself shows
    };
    const Wait waits[] = {
        {"a poll (179)", [](Session& s) { s.pollKey(); }, ""},
        {"a key wait (133)", [](Session& s) { s.waitKeys("K"); }, ""},
        {"a key taken (211)", [](Session& s) { s.keyTaken(); }, ""},
        {"a host prompt", [](Session& s) { s.askLine("> ", 10); }, "> "},
        {"a host key", [](Session& s) { s.waitAnyKey(); }, ""},
        {"a pause", [](Session& s) { s.pause(0.01); }, ""},
    };
    for (const auto& [what, wait, shown] : waits) {
        record.writes.clear();
        session->print("\x01one\n");
        session->print("two ");
        session->print("three");
        EXPECT_TRUE(record.writes.empty()) << what;
        record.keys = "k\r";
        wait(*session);
        ASSERT_FALSE(record.writes.empty()) << what;
        EXPECT_EQ(record.writes[0], "\x1b[0;37mone\r\ntwo three" + shown) << what;
        while (session->pollKey() != 0) session->keyTaken();
    }
}

// Service 52 answers from all the output, held or not, and the model reads nothing twice.
TEST_F(HeldOutputTest, TheCursorFollowsHeldOutput) {
    session->print("\x1b[5;10Hab");
    EXPECT_TRUE(record.writes.empty());
    EXPECT_EQ(session->model().cursorRow(), 4);
    EXPECT_EQ(session->model().cursorColumn(), 11);
    session->pollKey();
    EXPECT_EQ(session->model().cursorColumn(), 11);
    EXPECT_EQ(session->model().row(4), "         ab");
}

// The program's bytes go straight to the caller: what was held is out before it starts, and
// the transfer's own lines go out as they come.
TEST_F(HeldOutputTest, ATransferStartsWithNothingHeld) {
    {
        std::ofstream list(temp.path() / "LIST.TXT");
        list << "files\n";
    }
    session->print("before the transfer\n");
    session->menuFunction(32, "/F=LIST.TXT");
    EXPECT_EQ(peeking->heldAtStart, "");
    ASSERT_FALSE(peeking->writesAtStart.empty());
    EXPECT_EQ(peeking->writesAtStart.back(), "before the transfer\r\n");
    EXPECT_EQ(peeking->writesAfterShow, peeking->writesAtStart.size() + 1);
    EXPECT_EQ(record.writes.at(peeking->writesAtStart.size()), "sending\r\n");
    // Held again once it is over.
    std::size_t writes = record.writes.size();
    session->print("after");
    EXPECT_EQ(record.writes.size(), writes);
}

// Busy: a poll sleeps 10 ms, for 150 ms after a key or output; then half a second.
TEST_F(HeldOutputTest, AnIdlePollSleepsLonger) {
    using std::chrono::milliseconds;
    struct Step {
        const char* what;
        std::function<void()> before;
        milliseconds sleep;
    };
    const Step steps[] = {
        {"just started", [&] { clock.advance(milliseconds(0)); }, milliseconds(10)},
        {"quiet for 150 ms", [&] { clock.advance(milliseconds(150)); }, milliseconds(500)},
        {"output", [&] { session->print("x"); }, milliseconds(10)},
        {"149 ms after it", [&] { clock.advance(milliseconds(149)); }, milliseconds(10)},
        {"151 ms after it", [&] { clock.advance(milliseconds(2)); }, milliseconds(500)},
        {"a key, taken",
         [&] {
             record.keys = "k";
             session->pollKey();
             session->keyTaken();
         },
         milliseconds(10)},
        {"quiet again", [&] { clock.advance(milliseconds(150)); }, milliseconds(500)},
    };
    for (const Step& step : steps) {
        step.before();
        record.looks.clear();
        EXPECT_EQ(session->pollKey(), 0) << step.what;
        ASSERT_EQ(record.looks.size(), 1u) << step.what;
        EXPECT_EQ(record.looks[0], step.sleep) << step.what;
    }
}

}  // namespace
}  // namespace doorhost::testing
