#include "host/connections/telnet_codec.h"

#include <gtest/gtest.h>

#include <ostream>

namespace doorhost {
void PrintTo(const ScreenSize& size, std::ostream* os) {
    *os << size.columns << "x" << size.rows;
}
}  // namespace doorhost

namespace doorhost::testing {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::string Decode(std::initializer_list<std::string> reads) {
    TelnetDecoder decoder;
    std::string out, replies;
    for (const std::string& r : reads) decoder.decode(r, out, replies);
    return out;
}

TEST(TelnetDecoder, StripsNegotiationAndKeepsTheCallersBytes) {
    struct Case {
        const char* what;
        std::initializer_list<std::string> reads;
        std::string keys;
    };
    const Case cases[] = {
        {"plain text", {"abc"}, "abc"},
        {"IAC IAC is one 0xFF",
         {"a\xFF\xFF"
          "b"},
         "a\xFF"
         "b"},
        {"DO, DONT, WILL, WONT and their option",
         {"\xFF\xFD\x01"
          "a\xFF\xFE\x03"
          "b\xFF\xFB\x18"
          "c\xFF\xFC\xFF"
          "d"},
         "abcd"},
        {"a subnegotiation, IAC IAC inside it too",
         {"x\xFF\xFA\x18\x00"
          "VT100\xFF\xFF\xFF\xF0"
          "y"s},
         "xy"},
        {"IAC SB with a lone IAC and a byte that is not SE goes on",
         {"\xFF\xFA\x1F\xFF\x01"
          "zz\xFF\xF0"
          "k"},
         "k"},
        {"two-byte commands (NOP, GA, AYT)",
         {"\xFF\xF1"
          "a\xFF\xF9"
          "b\xFF\xF6"},
         "ab"},
        {"CR NUL and CR LF are a CR", {"a\r\0b\r\nc"s}, "a\rb\rc"},
        {"CR CR stays two CRs, LF alone stays", {"\r\r\n\n"}, "\r\r\n"},
        {"CR then IAC", {"\r\xFF\xFF"}, "\r\xFF"},
        {"IAC split from its command",
         {"a\xFF",
          "\xFF"
          "b"},
         "a\xFF"
         "b"},
        {"option split off",
         {"a\xFF\xFD",
          "\x01"
          "b"},
         "ab"},
        {"command and option each alone", {"\xFF", "\xFB", "\x01", "c"}, "c"},
        {"subnegotiation across reads",
         {"\xFF\xFA\x1F\x00"s, "\x50\x00\x19\xFF"s,
          "\xF0"
          "d"},
         "d"},
        {"CR and its NUL in two reads", {"\r", std::string(1, '\0'), "e"}, "\re"},
        {"CR and its LF in two reads", {"\r", "\n"}, "\r"},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.reads), c.keys) << c.what;
}

// An SB that never ends swallows the rest but holds nothing: the decoder is a few bytes
// whatever it has been fed, and IAC SE brings the data back.
// In a transfer the caller's bytes are a program's data: with his BINARY on nothing after a
// CR is taken away; without it CR NUL is the NVT's bare CR and CR LF stays. IAC still counts.
TEST(TelnetDecoder, ATransferKeepsWhatFollowsACr) {
    struct Case {
        const char* what;
        bool binary;
        std::initializer_list<std::string> reads;
        std::string data;
    };
    const Case cases[] = {
        {"binary: CR NUL, CR LF", true, {"a\r\0b\r\nc\r\r\n"s}, "a\r\0b\r\nc\r\r\n"s},
        {"binary: split after the CR", true, {"\r", std::string(1, '\0'), "\r", "\n"}, "\r\0\r\n"s},
        {"binary: IAC IAC and negotiation", true, {"\r\xFF\xFF\xFF\xFD\x06\r\0"s}, "\r\xFF\r\0"s},
        {"not binary: CR NUL is a CR, CR LF stays", false, {"a\r\0b\r\nc\r\r\0"s}, "a\rb\r\nc\r\r"},
        {"not binary: split after the CR",
         false,
         {"\r", std::string(1, '\0'), "\r", "\n"},
         "\r\r\n"},
    };
    for (const Case& c : cases) {
        TelnetDecoder decoder;
        std::string data, replies;
        decoder.greet();
        std::string answers = c.binary ? "\xFF\xFB\x00\xFF\xFD\x00"s : "\xFF\xFC\x00\xFF\xFE\x00"s;
        decoder.decode(answers, data, replies);
        EXPECT_EQ(decoder.binaryFromCaller(), c.binary);
        EXPECT_EQ(decoder.binaryToCaller(), c.binary);
        decoder.setTransfer(true);
        for (const std::string& r : c.reads) decoder.decode(r, data, replies);
        EXPECT_EQ(data, c.data) << c.what;
        // After the transfer a CR is a key again.
        data.clear();
        decoder.setTransfer(false);
        decoder.decode("\r\0x\r\ny"s, data, replies);
        EXPECT_EQ(data, "\rx\ry") << c.what;
    }
}

TEST(TelnetDecoder, AnEndlessSubnegotiationCostsNoMemory) {
    for (const char* sb : {"\xFF\xFA\x18", "\xFF\xFA\x1F"}) {
        TelnetDecoder decoder;
        std::string out, replies;
        decoder.decode(sb, out, replies);
        std::string junk(1 << 16, 'j');
        for (int i = 0; i < 256; ++i) decoder.decode(junk, out, replies);
        EXPECT_EQ(out, "");
        static_assert(sizeof(TelnetDecoder) <= 2048);
        decoder.decode("\xFF\xF0ok", out, replies);
        EXPECT_EQ(out, "ok");
        EXPECT_EQ(decoder.windowSize(), std::nullopt);
        EXPECT_EQ(replies, "");
    }
}

TEST(TelnetEncode, DoublesEvery0xFFAndNothingElse) {
    EXPECT_EQ(TelnetEncode("a\xFF\xFF"
                           "b\r\n"),
              "a\xFF\xFF\xFF\xFF"
              "b\r\n");
    EXPECT_EQ(TelnetEncode(""), "");
    EXPECT_EQ(TelnetEncode("a\r\n\r\xFF", true), "a\r\0\n\r\0\xFF\xFF"sv);
    EXPECT_EQ(TelnetGreeting(), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x1F"sv);
}

std::string Command(unsigned char verb, unsigned char option) {
    return {static_cast<char>(telnet::Iac), static_cast<char>(verb), static_cast<char>(option)};
}
std::string Will(unsigned char option) {
    return Command(telnet::Will, option);
}
std::string Wont(unsigned char option) {
    return Command(telnet::Wont, option);
}
std::string Do(unsigned char option) {
    return Command(telnet::Do, option);
}
std::string Dont(unsigned char option) {
    return Command(telnet::Dont, option);
}
std::string Times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

constexpr unsigned char Echo = telnet::Echo, Sga = telnet::SuppressGoAhead, Binary = telnet::Binary,
                        Naws = telnet::Naws, TimingMark = 6, TerminalType = 24;

struct Negotiated {
    std::string data;
    std::string replies;
    std::optional<ScreenSize> window;
    bool settled = false;
};

// After the greeting, as the host is when the caller's client answers.
Negotiated Negotiate(std::initializer_list<std::string> reads) {
    TelnetDecoder decoder;
    decoder.greet();
    Negotiated n;
    for (const std::string& r : reads) decoder.decode(r, n.data, n.replies);
    n.window = decoder.windowSize();
    n.settled = decoder.settled();
    return n;
}

TEST(TelnetDecoder, AnswersWhatTheCallerAsksAndNothingElse) {
    struct Case {
        const char* what;
        std::initializer_list<std::string> reads;
        std::string replies;
    };
    const Case cases[] = {
        {"his answers to the greeting",
         {Do(Echo) + Do(Sga) + Do(Binary) + Will(Binary) + Will(Naws)},
         ""},
        {"his refusals of the greeting", {Dont(Echo) + Dont(Sga) + Wont(Binary) + Wont(Naws)}, ""},
        {"his SUPPRESS-GO-AHEAD is welcome", {Will(Sga)}, Do(Sga)},
        {"an option he offers that the host does not want",
         {Will(TerminalType)},
         Dont(TerminalType)},
        {"options he asks of the host that it does not do",
         {Do(Naws) + Do(TimingMark) + Do(255)},
         Wont(Naws) + Wont(TimingMark) + Wont(255)},
        {"the data around negotiation is his",
         {"a" + Will(TerminalType) + "b"},
         Dont(TerminalType)},
        {"a request for what is in force",
         {Do(Echo) + Do(Echo) + Will(Sga) + Will(Sga) + Will(Binary) + Will(Binary)},
         Do(Sga)},
        {"a refusal repeated", {Dont(Echo) + Dont(Echo) + Wont(Naws) + Wont(Naws)}, ""},
        {"what was on turned off: one acknowledgement",
         {Do(Echo) + Dont(Echo) + Dont(Echo) + Will(Binary) + Wont(Binary)},
         Wont(Echo) + Dont(Binary)},
        {"turned off, then asked for again",
         {Do(Echo) + Dont(Echo) + Do(Echo)},
         Wont(Echo) + Will(Echo)},
        {"a refused offer repeated: a few refusals, then silence",
         {Times(10, Will(TerminalType))},
         Times(TelnetDecoder::RepliesPerOption, Dont(TerminalType))},
        {"a client that toggles without end",
         {Do(Echo) + Times(10, Dont(Echo) + Do(Echo))},
         Wont(Echo) + Will(Echo) + Wont(Echo) + Will(Echo)},
        {"a command cut into single bytes",
         {"\xFF", "\xFB", "\x18", "\xFF", "\xFD", "\x03"},
         Dont(TerminalType)},
        {"an option byte of 0xFF is no IAC IAC",
         {"\xFF\xFB\xFF"
          "c"},
         Dont(255)},
        {"inside a subnegotiation nothing is negotiated",
         {"\xFF\xFA\x18" + Will(TerminalType) + "\xFF\xF0"},
         ""},
    };
    for (const Case& c : cases) {
        Negotiated n = Negotiate(c.reads);
        EXPECT_EQ(n.replies, c.replies) << c.what;
        EXPECT_EQ(n.window, std::nullopt) << c.what;
    }
    EXPECT_EQ(Negotiate({"\xFF\xFB\xFF"
                         "c"})
                  .data,
              "c");
    EXPECT_EQ(Negotiate({"a" + Will(TerminalType) + "b"}).data, "ab");
}

std::string NawsOf(std::string payload) {
    return "\xFF\xFA\x1F" + payload + "\xFF\xF0";
}

TEST(TelnetDecoder, TakesASaneWindowSizeFromNaws) {
    using Size = std::optional<ScreenSize>;
    struct Case {
        const char* what;
        std::initializer_list<std::string> reads;
        Size window;
    };
    const Case cases[] = {
        {"100 by 40", {NawsOf("\x00\x64\x00\x28"s)}, ScreenSize{40, 100}},
        {"255 columns, 0xFF doubled", {NawsOf("\x00\xFF\xFF\x00\x30"s)}, ScreenSize{48, 255}},
        {"255 rows, 0xFF doubled", {NawsOf("\x00\x50\x00\xFF\xFF"s)}, ScreenSize{255, 80}},
        {"the smallest sane window", {NawsOf("\x00\x28\x00\x0A"s)}, ScreenSize{10, 40}},
        {"unknown (0 by 0)", {NawsOf("\x00\x00\x00\x00"s)}, std::nullopt},
        {"too few rows", {NawsOf("\x00\x50\x00\x09"s)}, std::nullopt},
        {"too few columns", {NawsOf("\x00\x27\x00\x19"s)}, std::nullopt},
        {"too many columns", {NawsOf("\x01\x00\x00\x19"s)}, std::nullopt},
        {"too many rows", {NawsOf("\x00\x50\x01\x00"s)}, std::nullopt},
        {"0xFF not doubled", {NawsOf("\x00\xFF\x00\x30"s)}, std::nullopt},
        {"three bytes", {NawsOf("\x00\x50\x00"s)}, std::nullopt},
        {"five bytes", {NawsOf("\x00\x50\x00\x19\x00"s)}, std::nullopt},
        {"the newest sane size counts",
         {NawsOf("\x00\x64\x00\x28"s) + NawsOf("\x00\x84\x00\x32"s)},
         ScreenSize{50, 132}},
        {"an insane size keeps the one before",
         {NawsOf("\x00\x64\x00\x28"s) + NawsOf("\x00\x00\x00\x00"s)},
         ScreenSize{40, 100}},
        {"cut into single bytes",
         {"\xFF", "\xFA", "\x1F", std::string(1, '\0'), "\xFF", "\xFF", std::string(1, '\0'),
          "\x30", "\xFF", "\xF0"},
         ScreenSize{48, 255}},
        {"another subnegotiation is no window size",
         {"\xFF\xFA\x18\x00\x00\x64\x00\x28\xFF\xF0"s},
         std::nullopt},
    };
    for (const Case& c : cases) {
        Negotiated n = Negotiate(c.reads);
        EXPECT_EQ(n.window, c.window) << c.what;
        EXPECT_EQ(n.replies, "") << c.what;
    }
}

// The door waits for the answers to its greeting; a NAWS, even an insane one, is the last of
// them once the client agreed to send one.
TEST(TelnetDecoder, IsSettledOnceTheGreetingIsAnswered) {
    const std::string answers = Do(Echo) + Do(Sga) + Do(Binary) + Will(Binary);
    EXPECT_FALSE(Negotiate({}).settled);
    EXPECT_FALSE(Negotiate({answers}).settled);
    EXPECT_FALSE(Negotiate({answers + Will(Naws)}).settled);
    EXPECT_TRUE(Negotiate({answers + Will(Naws) + NawsOf("\0\0\0\0"s)}).settled);
    EXPECT_TRUE(Negotiate({answers + Wont(Naws)}).settled);
    EXPECT_TRUE(
        Negotiate({Dont(Echo) + Dont(Sga) + Dont(Binary) + Wont(Binary) + Wont(Naws)}).settled);
}

// Asked for (the caller's charset is not known), his terminal type is agreed to and asked for:
// DO and SEND at once, since a client that agreed TTYPE with the BBS that handed over the
// socket answers only the SEND (inetutils telnet), and SEND again on a fresh WILL. Its first
// name, upper-cased and cut at 40 characters, is kept, and the greeting waits for it.
TEST(TelnetDecoder, AsksForTheTerminalTypeOnlyWhenTold) {
    const std::string answers = Do(Echo) + Do(Sga) + Do(Binary) + Will(Binary) + Wont(Naws);
    const std::string send = "\xFF\xFA\x18\x01\xFF\xF0"s;
    auto is = [](const std::string& name) { return "\xFF\xFA\x18\x00"s + name + "\xFF\xF0"; };
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::string replies;
        std::optional<std::string> type;
        bool settled;
    };
    const Case cases[] = {
        {"his agreement is asked for the name",
         {answers + Will(TerminalType)},
         send,
         std::nullopt,
         false},
        {"the name, cut across reads",
         {answers + Will(TerminalType), is("xterm-256").substr(0, 7), is("xterm-256").substr(7)},
         send,
         "XTERM-256",
         true},
        {"a second name is not heard",
         {answers + Will(TerminalType) + is("SyncTERM") + is("ansi")},
         send,
         "SYNCTERM",
         true},
        {"a long name is cut",
         {answers + Will(TerminalType) + is(std::string(60, 'v'))},
         send,
         std::string(40, 'V'),
         true},
        {"his refusal", {answers + Wont(TerminalType)}, "", std::nullopt, true},
        {"agreed with the BBS before: the SEND is answered alone",
         {answers + is("ANSI-BBS")},
         "",
         "ANSI-BBS",
         true},
        {"a name after his refusal is not heard",
         {answers + Wont(TerminalType) + is("xterm")},
         "",
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        TelnetDecoder decoder;
        EXPECT_EQ(decoder.greet(true), std::string(TelnetGreeting()) + Do(TerminalType) + send);
        std::string data, replies;
        for (const std::string& r : c.reads) decoder.decode(r, data, replies);
        EXPECT_EQ(replies, c.replies) << c.what;
        EXPECT_EQ(decoder.terminalType(), c.type) << c.what;
        EXPECT_EQ(data, "") << c.what;
        EXPECT_EQ(decoder.settled(), c.settled) << c.what;
    }
    // Not asked: refused, as any option the host does not want.
    TelnetDecoder decoder;
    decoder.greet();
    std::string data, replies;
    decoder.decode(Will(TerminalType) + is("xterm"), data, replies);
    EXPECT_EQ(replies, Dont(TerminalType));
    EXPECT_EQ(decoder.terminalType(), std::nullopt);
}

// What the negotiation came to, a line each for the log at debug level; a client that never
// stops is told of up to a bound, and once more.
TEST(TelnetDecoder, TellsWhatTheNegotiationCameTo) {
    TelnetDecoder decoder;
    decoder.greet(true);
    std::string data, replies;
    decoder.decode(Do(Echo) + Dont(Sga) + Will(Binary) + Do(Binary) + Will(Naws) +
                       "\xFF\xFA\x1F\x00\x84\x00\x2B\xFF\xF0"s + Will(TerminalType) +
                       "\xFF\xFA\x18\x00syncterm\xFF\xF0"s + Will(TimingMark),
                   data, replies);
    const std::string asked =
        "telnet: asks WILL ECHO, WILL SGA, WILL BINARY, DO BINARY, DO NAWS, DO TTYPE, SB TTYPE "
        "SEND";
    EXPECT_EQ(decoder.takeNegotiation(), (std::vector<std::string>{
                                             asked,
                                             "telnet: caller DO ECHO: agreed",
                                             "telnet: caller DONT SGA: refused",
                                             "telnet: caller WILL BINARY: agreed",
                                             "telnet: caller DO BINARY: agreed",
                                             "telnet: caller WILL NAWS: agreed",
                                             "telnet: the caller's window is 132x43",
                                             "telnet: caller WILL TTYPE: agreed",
                                             "telnet: the caller's terminal type is \"SYNCTERM\"",
                                             "telnet: caller WILL option 6: answered DONT",
                                         }));
    EXPECT_EQ(decoder.takeNegotiation(), std::vector<std::string>{});

    std::string resizes;
    for (int i = 0; i < 100; ++i) resizes += "\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0"s;
    decoder.decode(resizes, data, replies);
    std::vector<std::string> told = decoder.takeNegotiation();
    ASSERT_EQ(told.size(), TelnetDecoder::NegotiationLines - 10 + 1);
    EXPECT_EQ(told.front(), "telnet: the caller's window is 80x25");
    EXPECT_EQ(told.back(),
              "telnet: the caller's client goes on negotiating; no more of it is told");
    decoder.decode(resizes, data, replies);
    EXPECT_EQ(decoder.takeNegotiation(), std::vector<std::string>{});
}

// Two ends that answer each other's every command: the exchange dies down however the client
// answers, because the host answers no acknowledgement and each option only a few times.
TEST(TelnetDecoder, NoNegotiationLoopsWithAClientThatAnswersEverything) {
    enum class Client { Agrees, Refuses, Contradicts };
    for (Client client : {Client::Agrees, Client::Refuses, Client::Contradicts}) {
        TelnetDecoder decoder;
        std::string toClient(decoder.greet());
        std::string opening;
        for (int o = 0; o < 256; ++o)
            opening += Will(static_cast<unsigned char>(o)) + Do(static_cast<unsigned char>(o));
        std::string toHost = opening;
        std::size_t total = 0;
        int rounds = 0;
        while (!toHost.empty() && rounds < 100) {
            std::string data, replies;
            decoder.decode(toHost, data, replies);
            EXPECT_EQ(data, "");
            total += replies.size();
            toHost.clear();
            for (std::size_t i = 0; i + 2 < replies.size(); i += 3) {
                auto verb = static_cast<unsigned char>(replies[i + 1]);
                auto option = static_cast<unsigned char>(replies[i + 2]);
                bool positive = verb == telnet::Will || verb == telnet::Do;
                bool aboutUs = verb == telnet::Will || verb == telnet::Wont;  // "us" is the host
                bool yes = client == Client::Agrees    ? positive
                           : client == Client::Refuses ? false
                                                       : !positive;
                toHost += aboutUs ? (yes ? Do(option) : Dont(option))
                                  : (yes ? Will(option) : Wont(option));
            }
            ++rounds;
        }
        EXPECT_LT(rounds, 100) << static_cast<int>(client);
        EXPECT_LE(total, 2 * 256 * TelnetDecoder::RepliesPerOption * 3u)
            << static_cast<int>(client);
    }
}

}  // namespace
}  // namespace doorhost::testing
