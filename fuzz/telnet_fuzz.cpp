// Arbitrary bytes from a telnet caller, cut into arbitrary reads, through the host's decoder: no
// crash; the keys are what a whole-buffer reading of the stream gives (so no byte of a
// negotiation gets through and IAC IAC is one 0xFF, however the reads fall); and the caller's
// own bytes, encoded, come back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/telnet_codec.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "telnet: %s\n", what);
    std::abort();
}

// The stream read in one piece, by index rather than by state.
std::string Reference(std::string_view in) {
    using namespace doorhost::telnet;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    std::string out;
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
    return out;
}

// Reads of 1 to 16 bytes, as `seed` says.
std::string DecodeInPieces(std::string_view stream, std::uint32_t seed) {
    doorhost::TelnetDecoder decoder;
    std::string out;
    while (!stream.empty()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t take = std::min<std::size_t>(stream.size(), 1 + (seed >> 16) % 16);
        decoder.decode(stream.substr(0, take), out);
        stream.remove_prefix(take);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::uint32_t seed = data[0];
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string keys = DecodeInPieces(stream, seed);
    if (keys != Reference(stream))
        Fail("the keys differ from a whole reading of the stream");
    if (keys.size() > stream.size())
        Fail("more keys than bytes");

    // The caller's bytes without CR, which telnet's CR NUL / CR LF rule would change.
    std::string plain;
    for (char c : stream)
        if (c != '\r')
            plain.push_back(c);
    if (DecodeInPieces(doorhost::TelnetEncode(plain), seed ^ 0x5A5A) != plain)
        Fail("encoded bytes did not come back unchanged");
    return 0;
}
