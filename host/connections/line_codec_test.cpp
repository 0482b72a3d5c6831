// The socket's codecs through the one interface the connection and the relay use.
#include "host/connections/line_codec.h"

#include <gtest/gtest.h>

#include "host/connections/telnet_codec.h"

namespace doorhost::testing {
namespace {

using namespace std::string_literals;

// What a telnet codec would take for commands, line ends or escapes, and what ZMODEM escapes.
const std::string Touchy =
    "a\xFF\xFF\xFF\xFD\x01\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0\r\0\r\n\r\x18\x18\x18\x18\x18"
    "\x11\x13\x91\x93\xFF"s;

// A raw link carries every byte as it is, keys and transfers alike: no greeting, no answer, no
// window size, nothing doubled or added.
TEST(RawCodec, EveryByteAsItIsBothWays) {
    std::unique_ptr<LineCodec> codec = MakeLineCodec(LineKind::Raw);
    EXPECT_EQ(codec->greet(false), "");
    EXPECT_TRUE(codec->settled());
    for (bool transfer : {false, true}) {
        SCOPED_TRACE(transfer ? "transfer" : "keys");
        codec->setTransfer(transfer);
        std::string data, replies;
        codec->decode(Touchy.substr(0, 7), data, replies);
        codec->decode(Touchy.substr(7), data, replies);
        EXPECT_EQ(data, Touchy);
        EXPECT_EQ(replies, "");
        std::string scratch;
        std::string_view out = codec->encode(Touchy, scratch);
        EXPECT_EQ(out, Touchy);
        EXPECT_EQ(out.data(), Touchy.data()) << "a raw write is not copied";
    }
    EXPECT_EQ(codec->windowSize(), std::nullopt);
}

// Mystic relays the door's pty to its telnet as it is: doorhost doubles each 0xFF on the way to
// the caller, keys and transfers alike, and takes his bytes as the BBS gives them (its telnet
// already took his commands off them).
TEST(FfDoublingCodec, DoublesOnlyWhatGoesToTheCaller) {
    std::unique_ptr<LineCodec> codec = MakeLineCodec(LineKind::RawFfDoubled);
    EXPECT_EQ(codec->greet(true), "");
    EXPECT_TRUE(codec->settled());
    std::string doubled;
    for (char c : Touchy) {
        doubled += c;
        if (c == '\xFF')
            doubled += c;
    }
    for (bool transfer : {false, true}) {
        SCOPED_TRACE(transfer ? "transfer" : "keys");
        codec->setTransfer(transfer);
        std::string data, replies;
        codec->decode(Touchy, data, replies);
        EXPECT_EQ(data, Touchy);
        EXPECT_EQ(replies, "");
        std::string scratch;
        EXPECT_EQ(codec->encode(Touchy, scratch), doubled);
        EXPECT_EQ(codec->encode("no IAC\r\n", scratch), "no IAC\r\n");
    }
}

// The telnet codec doubles 0xFF always, and a NUL follows a CR only in a transfer to a caller
// who has not agreed to BINARY.
TEST(TelnetCodec, EncodesAsTheLineIsNegotiated) {
    struct Case {
        const char* what;
        bool binary;
        bool transfer;
        std::string out;
    };
    const Case cases[] = {
        {"keys, binary", true, false, "\xFF\xFF\r\n"s},
        {"keys, not binary", false, false, "\xFF\xFF\r\n"s},
        {"transfer, binary", true, true, "\xFF\xFF\r\n"s},
        {"transfer, not binary", false, true, "\xFF\xFF\r\0\n"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<LineCodec> codec = MakeLineCodec(LineKind::Telnet);
        EXPECT_EQ(codec->greet(false), TelnetGreeting());
        EXPECT_FALSE(codec->settled());
        std::string data, replies;
        codec->decode(c.binary ? "\xFF\xFD\x00"s : "\xFF\xFE\x00"s, data, replies);
        codec->setTransfer(c.transfer);
        std::string scratch;
        EXPECT_EQ(codec->encode("\xFF\r\n", scratch), c.out);
    }
}

}  // namespace
}  // namespace doorhost::testing
