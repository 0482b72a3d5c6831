// Finding out the caller's charset: the terminal types that decide, the cursor report picked
// out of his keys, and the probe on a line that answers each way or not at all.
#include "host/connections/charset_probe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

namespace doorhost {
namespace {

using namespace std::chrono_literals;

TEST(CharsetOfTerminalType, TheNamesThatDecide) {
    struct Case {
        const char* name;
        std::optional<Charset> charset;
    };
    const Case cases[] = {
        {"XTERM", Charset::Utf8},         {"XTERM-256COLOR", Charset::Utf8},
        {"RXVT-UNICODE", Charset::Utf8},  {"SCREEN.XTERM-256COLOR", Charset::Utf8},
        {"TMUX-256COLOR", Charset::Utf8}, {"LINUX", Charset::Utf8},
        {"PUTTY", Charset::Utf8},         {"VT100-UTF8", Charset::Utf8},
        {"ANSI-UTF-8", Charset::Utf8},    {"ANSI", Charset::Cp437},
        {"ANSI-BBS", Charset::Cp437},     {"PC-ANSI", Charset::Cp437},
        {"SYNCTERM", Charset::Cp437},     {"NETRUNNER", Charset::Cp437},
        {"VT100", std::nullopt},          {"DUMB", std::nullopt},
        {"UNKNOWN", std::nullopt},        {"", std::nullopt},
        {"XTERMINAL", std::nullopt},      {"ANSIBLE", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CharsetOfTerminalType(c.name), c.charset) << c.name;
}

TEST(CursorReportReader, TakesTheReportOutOfTheKeys) {
    struct Case {
        std::vector<std::string> reads;
        std::optional<int> column;
        std::string keys;  // with what flush() gives back
    };
    const Case cases[] = {
        {{"\x1b[12;3R"}, 3, ""},
        {{"ab\x1b[1;2Rcd"}, 2, "abcd"},
        {{"a\x1b", "[4", "0;", "2", "R", "b"}, 2, "ab"},
        {{"\x1b[A\x1b[5;3R"}, 3, "\x1b[A"},  // a cursor key before it stays a key
        {{"\x1b\x1b[1;2R"}, 2, "\x1b"},      // ESC, then the report
        {{"\x1b[1;R\x1b[;2R"}, std::nullopt, "\x1b[1;R\x1b[;2R"},
        {{"x\x1b[2;"}, std::nullopt, "x\x1b[2;"},  // cut off: keys after all
        {{"\x1b[1;2R\x1b[1;3R"}, 2, "\x1b[1;3R"},  // one report is asked for
        {{"\x1b[1;99999999999999R"}, std::nullopt, "\x1b[1;99999999999999R"},
    };
    for (const Case& c : cases) {
        CursorReportReader reader;
        std::string keys;
        std::optional<int> column;
        for (const std::string& bytes : c.reads)
            if (auto found = reader.feed(bytes, keys))
                column = found;
        keys += reader.flush();
        EXPECT_EQ(column, c.column) << testing::PrintToString(c.reads);
        EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.reads);
    }
}

// The caller's terminal on the other end of two pipes: it reads the probe and answers with a
// column (0: no answer), with keys typed before and after the answer.
class ProbeTest : public ::testing::Test {
  protected:
    ProbeTest() {
        EXPECT_EQ(::pipe(toHost), 0);
        EXPECT_EQ(::pipe(toCaller), 0);
        connection = OpenStdio(toHost[0], toCaller[1], {});
    }
    ~ProbeTest() override {
        for (int fd : {toHost[0], toHost[1], toCaller[0], toCaller[1]}) ::close(fd);
    }
    ProbeResult probe(const std::string& answer) {
        std::thread caller([&] {
            std::string seen;
            while (seen.find("\x1b[6n") == std::string::npos) {
                char buffer[64];
                ssize_t n = ::read(toCaller[0], buffer, sizeof buffer);
                if (n <= 0)
                    return;
                seen.append(buffer, static_cast<std::size_t>(n));
            }
            probeSeen = seen;
            if (!answer.empty()) {
                EXPECT_EQ(::write(toHost[1], answer.data(), answer.size()),
                          static_cast<ssize_t>(answer.size()));
            }
        });
        ProbeResult result = ProbeCharset(*connection, 300ms);
        caller.join();
        char buffer[64];
        pollfd p{toCaller[0], POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            ssize_t n = ::read(toCaller[0], buffer, sizeof buffer);
            if (n > 0)
                after.assign(buffer, static_cast<std::size_t>(n));
        }
        return result;
    }

    int toHost[2] = {-1, -1};
    int toCaller[2] = {-1, -1};
    std::unique_ptr<Connection> connection;
    std::string probeSeen;
    std::string after;
};

TEST_F(ProbeTest, OneColumnIsUtf8AndTheKeysAroundTheAnswerAreKept) {
    ProbeResult r = probe("d\x1b[7;2Rq");
    EXPECT_EQ(probeSeen, "\r\xC3\xA9\x1b[6n");
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.charset, Charset::Utf8);
    EXPECT_EQ(r.keys, "dq");
    EXPECT_EQ(after, "\r\x1b[K");  // what the probe drew is gone
}

TEST_F(ProbeTest, TwoColumnsIsCp437) {
    ProbeResult r = probe("\x1b[24;3R");
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.charset, Charset::Cp437);
    EXPECT_EQ(r.keys, "");
}

TEST_F(ProbeTest, NoAnswerIsCp437WithTheKeysKept) {
    ProbeResult r = probe("u\x1b[");
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.charset, Charset::Cp437);
    EXPECT_EQ(r.keys, "u\x1b[");
    EXPECT_EQ(after, "\r\x1b[K");
}

// End of input during the probe: CP437, and the hang-up is the session's to find.
TEST_F(ProbeTest, AHangUpEndsTheProbe) {
    ::close(toHost[1]);
    toHost[1] = -1;
    ProbeResult r = ProbeCharset(*connection, 5s);
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.charset, Charset::Cp437);
    std::string bytes;
    EXPECT_THROW(connection->read(bytes, 0ms), ConnectionLost);
}

}  // namespace
}  // namespace doorhost
