/*
 * Follows a ZMODEM transfer from its bytes alone and records what became of each offered file.
 * Each direction has a Reader, a state machine that undoes escapes and hands back a header once it
 * is whole, while plain() lets long runs bypass it. The sender's headers open files and set the
 * position its data counts from; the caller's headers set the start and outcome of the newest
 * file. The two sides meet in files_ and the flags beside it, so their bytes must be fed in the
 * order they crossed the line.
 */
#include "host/transfers/zmodem_watch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace doorhost {
namespace {

constexpr unsigned char ZPad = '*';
constexpr unsigned char ZDle = 0x18;

// Frame types.
constexpr int ZRInit = 1, ZSInit = 2, ZFile = 4, ZSkip = 5, ZRPos = 9, ZData = 10, ZEof = 11,
              ZCommand = 18;

// What unescape() answers besides a byte.
constexpr int Pending = -1;
constexpr int FrameEnd = -2;   // ZCRCE, ZCRCW: the frame ends with this subpacket
constexpr int PacketEnd = -3;  // ZCRCG, ZCRCQ: another subpacket follows

// The bytes unescape() does something with: ZDLE and flow control.
constexpr auto Special = [] {
    // Must list the same bytes that unescape() treats specially: plain() counts a run as file data
    // up to the first of them, so one left out here would be counted as data.
    std::array<bool, 256> special{};
    for (unsigned char c :
         {ZDle, static_cast<unsigned char>(0x11), static_cast<unsigned char>(0x13),
          static_cast<unsigned char>(0x91), static_cast<unsigned char>(0x93)})
        special[c] = true;
    return special;
}();

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// After a binary header of another type the reader goes back to looking for a pad, so file bytes
// are never sought where none follow.
bool FollowedByData(int type) {
    return type == ZSInit || type == ZFile || type == ZData || type == ZCommand;
}

}  // namespace

// The marks are negative so that they cannot collide with a byte, 0 to 255. escaped_ outlives the
// call, so a ZDLE that ends one read still applies to the first byte of the next.
int ZmodemWatch::Reader::unescape(unsigned char c) {
    if (escaped_) {
        escaped_ = false;
        switch (c) {
            case 'h':
            case 'k':
                return FrameEnd;
            case 'i':
            case 'j':
                return PacketEnd;
            case 'l':
                return 0x7F;
            case 'm':
                return 0xFF;
            default:
                // An escaped control byte travels with bit 6 flipped: 0x18 is sent as ZDLE 0x58,
                // and 0x58 ^ 0x40 gives 0x18 back.
                return (c & 0x60) == 0x40 ? c ^ 0x40 : c;
        }
    }
    if (c == ZDle) {
        escaped_ = true;
        return Pending;
    }
    // Flow control on the line is no part of the stream.
    if (c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93)
        return Pending;
    return c;
}

// Bytes 9, 100, 0, 0, 0 become type 9, position 100. The casts come before the shifts because a
// byte would otherwise be promoted to int, where a shift by 24 can reach the sign bit.
std::optional<ZmodemWatch::Reader::Header> ZmodemWatch::Reader::header() {
    Header h{bytes_[0], static_cast<std::uint32_t>(bytes_[1]) |
                            static_cast<std::uint32_t>(bytes_[2]) << 8 |
                            static_cast<std::uint32_t>(bytes_[3]) << 16 |
                            static_cast<std::uint32_t>(bytes_[4]) << 24};
    return h;
}

// Changes no state. Zero means the next byte has to go through take().
std::size_t ZmodemWatch::Reader::plain(std::string_view bytes, bool& data) const {
    data = state_ == State::Data;
    // With an escape half read, the next byte belongs to the ZDLE however plain it looks, so it is
    // left to take().
    if (data && !escaped_)
        return static_cast<std::size_t>(
            std::find_if(bytes.begin(), bytes.end(),
                         [](char c) { return Special[static_cast<unsigned char>(c)]; }) -
            bytes.begin());
    if (state_ == State::Idle) {
        const void* pad = std::memchr(bytes.data(), ZPad, bytes.size());
        return pad != nullptr
                   ? static_cast<std::size_t>(static_cast<const char*>(pad) - bytes.data())
                   : bytes.size();
    }
    return 0;
}

// Every state is kept in members, so a header or subpacket may be split between reads at any byte.
std::optional<ZmodemWatch::Reader::Header> ZmodemWatch::Reader::take(unsigned char c,
                                                                     std::uint64_t& data) {
    switch (state_) {
        case State::Idle:
            if (c == ZPad)
                state_ = State::Pad;
            return std::nullopt;
        case State::Pad:
            // Further pads stay in this state because a hex header opens with two of them.
            if (c == ZDle)
                state_ = State::Dle;
            else if (c != ZPad)
                state_ = State::Idle;
            return std::nullopt;
        case State::Dle:
            // Clears what a header broken off halfway may have left behind.
            have_ = 0;
            escaped_ = false;
            if (c == 'A' || c == 'C') {
                crc32_ = c == 'C';
                state_ = State::Binary;
            } else if (c == 'B') {
                hexHigh_ = true;
                state_ = State::Hex;
            } else {
                state_ = State::Idle;
            }
            return std::nullopt;
        case State::Hex: {
            int v = HexValue(c);
            if (v < 0) {
                state_ = State::Idle;
                return std::nullopt;
            }
            // The high digit assigns, wiping the byte of the previous header, and the low one is
            // or-ed in and moves have_ on. "64" gives 0x60, then 0x64, which is 100.
            if (hexHigh_)
                bytes_[have_] = static_cast<unsigned char>(v << 4);
            else
                bytes_[have_++] |= static_cast<unsigned char>(v);
            hexHigh_ = !hexHigh_;
            if (have_ < sizeof bytes_)
                return std::nullopt;
            // A hex header's CRC and line end are read as the idle line; data never follows.
            state_ = State::Idle;
            return header();
        }
        case State::Binary: {
            int v = unescape(c);
            if (v == Pending)
                return std::nullopt;
            // An end mark has no place inside a header, so the header is dropped and the search
            // for a pad starts again.
            if (v < 0) {
                state_ = State::Idle;
                return std::nullopt;
            }
            // The five header bytes come first, then the same state counts off the CRC. Both are
            // counted after unescaping, so an escaped CRC byte counts as one.
            if (have_ < sizeof bytes_) {
                bytes_[have_++] = static_cast<unsigned char>(v);
                if (have_ == sizeof bytes_)
                    crcLeft_ = crc32_ ? 4 : 2;
                return std::nullopt;
            }
            if (--crcLeft_ > 0)
                return std::nullopt;
            // The state moves on before the header is returned, so the very next byte is already
            // read as data or idle line. The CRC was passed over, not compared.
            state_ = FollowedByData(bytes_[0]) ? State::Data : State::Idle;
            return header();
        }
        case State::Data: {
            int v = unescape(c);
            if (v == Pending)
                return std::nullopt;
            if (v == FrameEnd || v == PacketEnd) {
                // Remembered until the CRC has passed, since only then does it matter whether more
                // data or a new header follows.
                frameEnds_ = v == FrameEnd;
                crcLeft_ = crc32_ ? 4 : 2;
                state_ = State::Crc;
            } else {
                // Counts undone bytes: an escaped pair adds one, so the total matches positions in
                // the file.
                ++data;
            }
            return std::nullopt;
        }
        case State::Crc: {
            int v = unescape(c);
            if (v == Pending)
                return std::nullopt;
            if (--crcLeft_ == 0)
                state_ = frameEnds_ ? State::Idle : State::Data;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Each round yields either data or a header, never both, so the order of the two checks after it
// cannot mix them up.
void ZmodemWatch::fromProgram(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint64_t data = 0;
        std::optional<Reader::Header> header;
        bool inSubpacket = false;
        if (std::size_t run = program_.plain(bytes.substr(i), inSubpacket); run > 0) {
            data = inSubpacket ? run : 0;
            i += run;
        } else {
            header = program_.take(static_cast<unsigned char>(bytes[i++]), data);
        }
        // inData_ keeps out the subpacket after a ZFILE, which carries the file's name and not its
        // contents.
        if (data > 0 && inData_ && !files_.empty()) {
            at_ += data;
            files_.back().reached = std::max(files_.back().reached, at_);
        }
        if (header)
            programHeader(*header);
    }
}

// Only the caller's headers matter; the data count is there because take() wants one.
void ZmodemWatch::fromCaller(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint64_t data = 0;
        bool inSubpacket = false;
        if (std::size_t run = caller_.plain(bytes.substr(i), inSubpacket); run > 0)
            i += run;
        else if (std::optional<Reader::Header> header =
                     caller_.take(static_cast<unsigned char>(bytes[i++]), data))
            callerHeader(*header);
    }
}

void ZmodemWatch::programHeader(Reader::Header header) {
    // Any header ends the data before it; only ZDATA turns counting on again.
    inData_ = false;
    switch (header.type) {
        case ZFile:
            // Sent again while the receiver's answer was on its way: the same file.
            if (!files_.empty() && !begun_ && !files_.back().skipped && !files_.back().finished)
                break;
            files_.emplace_back();
            started_ = false;
            begun_ = false;
            eofSent_ = false;
            at_ = 0;
            break;
        case ZData:
            inData_ = true;
            begun_ = true;
            // A resend moves at_ back while reached stays. With 5000 reached and a ZDATA at 4000,
            // the first 1000 bytes add nothing, and growth resumes beyond 5000.
            at_ = header.position;
            break;
        case ZEof:
            begun_ = true;
            if (!files_.empty()) {
                // Covers a file for which no data went, such as one the caller already holds in
                // full: start and reached are then equal and bytes() is 0.
                files_.back().reached =
                    std::max<std::uint64_t>(files_.back().reached, header.position);
                eofSent_ = true;
            }
            break;
        default:
            break;
    }
}

void ZmodemWatch::callerHeader(Reader::Header header) {
    // The receiver's greeting comes before any ZFILE and has no file to apply to.
    if (files_.empty())
        return;
    ZmodemFile& file = files_.back();
    switch (header.type) {
        case ZRPos:
            // Later ZRPOS headers ask for a resend after an error and must not move the start.
            if (!started_) {
                file.start = header.position;
                started_ = true;
            }
            break;
        case ZRInit:
            // The same header also serves as a greeting, so it counts as the end of a file only
            // once ZEOF has gone. A finished file stays finished.
            file.finished = file.finished || eofSent_;
            break;
        case ZSkip:
            file.skipped = true;
            break;
        default:
            break;
    }
}

}  // namespace doorhost
