// What a ZMODEM batch did to each file, read off the line as its bytes pass: the headers of
// both sides and the data between them. The exit status of sz tells whether the batch ended
// well; only the line tells where the caller's program resumed a file it held part of (its
// ZRPOS), how far each file got, and which files it took whole before a cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/connections/transfer_link.h"

namespace doorhost {

struct ZmodemFile {
    std::uint64_t start = 0;    // where the receiver had it begin: its first ZRPOS
    std::uint64_t reached = 0;  // how far the sender's data went
    bool finished = false;      // its ZEOF went and the receiver asked for the next file
    bool skipped = false;       // the receiver would not have it (ZSKIP)
    bool resumed() const { return start > 0; }
    // The bytes of it that went over the line, a resend after a line error counted once.
    std::uint64_t bytes() const { return reached > start ? reached - start : 0; }
};

class ZmodemWatch final : public LineWatcher {
  public:
    // The program's bytes (the sender's) and the caller's (the receiver's).
    void fromProgram(std::string_view bytes) override;
    void fromCaller(std::string_view bytes) override;

    // One for each file the sender offered (ZFILE), in its order.
    const std::vector<ZmodemFile>& files() const { return files_; }

  private:
    // One direction of the line: ZDLE escapes undone, headers and data subpackets told apart.
    class Reader {
      public:
        struct Header {
            int type;
            std::uint32_t position;  // ZP0..ZP3, least significant first
        };
        // Takes one byte; a header once one is whole. `data` gets the bytes of a data
        // subpacket as they are undone.
        std::optional<Header> take(unsigned char c, std::uint64_t& data);
        // How many of the first of `bytes` take() would pass over without a change of state:
        // the file's own bytes inside a data subpacket (`data` says so) and the idle line
        // before a header. Most of a transfer is those, looked at here a run at a time.
        std::size_t plain(std::string_view bytes, bool& data) const;

      private:
        enum class State { Idle, Pad, Dle, Hex, Binary, Data, Crc };
        std::optional<Header> header();
        // Undoes ZDLE: the byte, or -1 while an escape is half read, or -2 - frame end.
        int unescape(unsigned char c);

        State state_ = State::Idle;
        bool escaped_ = false;
        bool crc32_ = false;   // of the header the data follows
        bool hexHigh_ = true;  // the next hex digit is a high one
        unsigned char bytes_[5] = {};
        std::size_t have_ = 0;  // of bytes_
        std::size_t crcLeft_ = 0;
        bool frameEnds_ = false;  // the subpacket ended its frame (ZCRCE, ZCRCW)
    };

    void programHeader(Reader::Header header);
    void callerHeader(Reader::Header header);

    Reader program_;
    Reader caller_;
    std::vector<ZmodemFile> files_;
    std::uint64_t at_ = 0;  // the sender's position in the current file
    bool inData_ = false;   // after a ZDATA, its subpackets are the file's
    bool started_ = false;  // the receiver's first ZRPOS of the current file came
    bool begun_ = false;    // the sender's data of the current file began, or its ZEOF
    bool eofSent_ = false;  // the sender's ZEOF of the current file went
};

}  // namespace doorhost
