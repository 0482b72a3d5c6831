// Arbitrary bytes from a telnet caller, cut into arbitrary reads, through the host's decoder: no
// crash; the keys are what a whole-buffer reading of the stream gives (so no byte of a
// negotiation gets through and IAC IAC is one 0xFF, however the reads fall); the answers are
// the same however the reads fall, are whole commands, at most one for each request and a
// bounded number in all; a client that answers every answer falls silent; a window size is a
// sane one; and the caller's own bytes, encoded, come back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/connections/telnet_codec.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "telnet: %s\n", what);
    std::abort();
}

struct Reading {
    std::string keys;
    std::size_t requests = 0;  // IAC WILL/WONT/DO/DONT and an option
};

// The stream read in one piece, by index rather than by state.
Reading Reference(std::string_view in) {
    using namespace doorhost::telnet;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    std::string out;
    std::size_t requests = 0;
    std::size_t i = 0, n = in.size();
    while (i < n) {
        unsigned char c = at(i);
        if (c == Iac) {
            if (i + 1 >= n)
                break;
            unsigned char d = at(i + 1);
            if (d == Iac) {
                out.push_back('\xFF');
                i += 2;
            } else if (d >= Will && d <= Dont) {
                if (i + 2 < n)
                    ++requests;
                i += 3;
            } else if (d == Sb) {
                std::size_t k = i + 2;
                while (k < n) {
                    if (at(k) != Iac) {
                        ++k;
                        continue;
                    }
                    bool end = k + 1 < n && at(k + 1) == Se;
                    k += 2;
                    if (end)
                        break;
                }
                i = k;
            } else {
                i += 2;
            }
        } else if (c == '\r') {
            out.push_back('\r');
            ++i;
            if (i < n && (at(i) == 0 || at(i) == '\n'))
                ++i;
        } else {
            out.push_back(static_cast<char>(c));
            ++i;
        }
    }
    return {out, requests};
}

struct Decoded {
    std::string keys;
    std::string replies;
};

// Reads of 1 to 16 bytes, as `seed` says.
Decoded DecodeInPieces(doorhost::TelnetDecoder& decoder, std::string_view stream,
                       std::uint32_t seed) {
    Decoded out;
    while (!stream.empty()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t take = std::min<std::size_t>(stream.size(), 1 + (seed >> 16) % 16);
        decoder.decode(stream.substr(0, take), out.keys, out.replies);
        stream.remove_prefix(take);
    }
    return out;
}

bool WholeCommands(std::string_view replies) {
    using namespace doorhost::telnet;
    if (replies.size() % 3 != 0)
        return false;
    for (std::size_t i = 0; i < replies.size(); i += 3) {
        auto verb = static_cast<unsigned char>(replies[i + 1]);
        if (static_cast<unsigned char>(replies[i]) != Iac || verb < Will || verb > Dont)
            return false;
    }
    return true;
}

// A client that answers each of the host's commands, agreeing or not as `seed` says.
std::string ClientAnswers(std::string_view replies, std::uint32_t& seed) {
    using namespace doorhost::telnet;
    std::string out;
    for (std::size_t i = 0; i + 2 < replies.size(); i += 3) {
        seed = seed * 1103515245u + 12345u;
        bool yes = (seed >> 16) & 1;
        bool aboutHost = static_cast<unsigned char>(replies[i + 1]) == Will ||
                         static_cast<unsigned char>(replies[i + 1]) == Wont;
        unsigned char verb = aboutHost ? (yes ? Do : Dont) : (yes ? Will : Wont);
        out += {static_cast<char>(Iac), static_cast<char>(verb), replies[i + 2]};
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::uint32_t seed = data[0];
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    Reading reference = Reference(stream);
    bool greeted = (seed & 0x80) != 0;
    doorhost::TelnetDecoder pieces, whole;
    if (greeted) {
        pieces.greet();
        whole.greet();
    }
    Decoded decoded = DecodeInPieces(pieces, stream, seed);
    Decoded once;
    whole.decode(stream, once.keys, once.replies);
    if (decoded.keys != reference.keys)
        Fail("the keys differ from a whole reading of the stream");
    if (decoded.keys.size() > stream.size())
        Fail("more keys than bytes");
    if (decoded.replies != once.replies)
        Fail("the answers depend on how the reads fall");
    if (!WholeCommands(decoded.replies))
        Fail("an answer is no whole command");
    if (decoded.replies.size() > 3 * reference.requests)
        Fail("more answers than requests");
    constexpr std::size_t Most = 2 * 256 * doorhost::TelnetDecoder::RepliesPerOption * 3;
    if (decoded.replies.size() > Most)
        Fail("more answers than the options allow");
    if (auto size = pieces.windowSize();
        size && (size->rows < 10 || size->rows > 255 || size->columns < 40 || size->columns > 255))
        Fail("an insane window size was taken");

    // The stream's bytes in pairs as a client's requests, then the client answers the answers:
    // the exchange must die down within the bound.
    doorhost::TelnetDecoder talk;
    if (greeted)
        talk.greet();
    std::string requests;
    for (std::size_t i = 0; i + 1 < stream.size(); i += 2)
        requests += {static_cast<char>(doorhost::telnet::Iac),
                     static_cast<char>(doorhost::telnet::Will + (stream[i] & 3)), stream[i + 1]};
    std::string keys, replies;
    talk.decode(requests, keys, replies);
    std::size_t total = replies.size();
    std::string answers = ClientAnswers(replies, seed);
    for (int round = 0; !answers.empty(); ++round) {
        if (round > 2 * doorhost::TelnetDecoder::RepliesPerOption + 2)
            Fail("the negotiation does not end");
        replies.clear();
        talk.decode(answers, keys, replies);
        total += replies.size();
        if (total > Most)
            Fail("more answers than the options allow");
        answers = ClientAnswers(replies, seed);
    }
    if (!keys.empty())
        Fail("a negotiation came through as keys");

    // The caller's bytes without CR, which telnet's CR NUL / CR LF rule would change.
    std::string plain;
    for (char c : stream)
        if (c != '\r')
            plain.push_back(c);
    doorhost::TelnetDecoder fresh;
    Decoded back = DecodeInPieces(fresh, doorhost::TelnetEncode(plain), seed ^ 0x5A5A);
    if (back.keys != plain || !back.replies.empty())
        Fail("encoded bytes did not come back unchanged");
    return 0;
}
