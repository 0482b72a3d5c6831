// A connection over two descriptors: what the console and stdio connections share.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "host/connections/connection.h"
#include "host/connections/line_codec.h"
#include "host/connections/transfer_relay.h"

namespace doorhost {

// Why a caller who stopped reading is taken for gone.
std::string TookNoOutput(std::chrono::milliseconds timeout);

class FdConnection : public Connection {
  public:
    // Most bytes held for the caller before they go out anyway.
    static constexpr std::size_t HoldLimit = 16 * 1024;

    // The caller's bytes go through `codec` both ways (none: as they are).
    FdConnection(int inFd, int outFd, std::unique_ptr<LineCodec> codec = nullptr);
    ~FdConnection() override;
    FdConnection(const FdConnection&) = delete;
    FdConnection& operator=(const FdConnection&) = delete;
    void read(std::string& into, std::chrono::milliseconds timeout) override;
    // What is held goes first. The bytes go through the codec.
    void write(std::string_view bytes) override;
    void hold(std::string_view bytes) override;
    void flush() override;
    void setWriteTimeout(std::chrono::milliseconds timeout) override { writeTimeout_ = timeout; }
    // The program runs on a relay of its own, through the codec: none of what it does to its
    // line (a pty's flush as lrzsz ends) reaches the caller's.
    std::unique_ptr<TransferLink> openTransferLink() override;
    std::vector<std::string> takeNegotiation() override {
        return codec_ ? codec_->takeNegotiation() : std::vector<std::string>{};
    }

  protected:
    // The output's mode as it was found; what is held is dropped. Every restore() calls it.
    void restoreOutput() noexcept;
    // `bytes` as they are on the line, past the codec: its own greeting and answers.
    void writeLine(std::string_view bytes);

    int in_;
    int out_;
    std::chrono::milliseconds writeTimeout_{0};
    // Set by a transfer link whose caller stalled: every read and write then throws it, so
    // the session ends as on any hang-up rather than waiting out the time-out once more.
    std::string lost_;
    std::unique_ptr<LineCodec> codec_;

  private:
    void send(std::string_view bytes);

    // A write must not wait without end for a caller who stopped reading, so the output is
    // non-blocking while the session lives (it is the BBS's again afterwards, and when the
    // process dies of a signal). -1: left as it was.
    int foundFlags_ = -1;
    // A fixed block, so that a fatal signal's handler can still write it out.
    std::unique_ptr<char[]> held_;
    std::atomic<std::size_t> heldSize_{0};
};

}  // namespace doorhost
