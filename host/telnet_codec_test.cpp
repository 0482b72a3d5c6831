#include "host/telnet_codec.h"

#include <gtest/gtest.h>

namespace doorhost::testing {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::string Decode(std::initializer_list<std::string> reads) {
    TelnetDecoder decoder;
    std::string out;
    for (const std::string& r : reads) decoder.decode(r, out);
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
TEST(TelnetDecoder, AnEndlessSubnegotiationCostsNoMemory) {
    TelnetDecoder decoder;
    std::string out;
    decoder.decode("\xFF\xFA\x18", out);
    std::string junk(1 << 16, 'j');
    for (int i = 0; i < 256; ++i) decoder.decode(junk, out);
    EXPECT_EQ(out, "");
    static_assert(sizeof(TelnetDecoder) <= 8);
    decoder.decode("\xFF\xF0ok", out);
    EXPECT_EQ(out, "ok");
}

TEST(TelnetEncode, DoublesEvery0xFFAndNothingElse) {
    EXPECT_EQ(TelnetEncode("a\xFF\xFF"
                           "b\r\n"),
              "a\xFF\xFF\xFF\xFF"
              "b\r\n");
    EXPECT_EQ(TelnetEncode(""), "");
    EXPECT_EQ(TelnetGreeting(), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00"sv);
}

}  // namespace
}  // namespace doorhost::testing
