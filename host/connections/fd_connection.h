// A connection over two descriptors: what the console and stdio connections share.
#pragma once

#include <string>

#include "host/connections/connection.h"
#include "host/connections/line_codec.h"
#include "host/connections/transfer_relay.h"

namespace doorhost {

// Why a caller who stopped reading is taken for gone.
std::string TookNoOutput(std::chrono::milliseconds timeout);

class FdConnection : public Connection {
  public:
    FdConnection(int inFd, int outFd) : in_(inFd), out_(outFd) {}
    void read(std::string& into, std::chrono::milliseconds timeout) override;
    void write(std::string_view bytes) override;
    void setWriteTimeout(std::chrono::milliseconds timeout) override { writeTimeout_ = timeout; }
    // The program runs on a relay of its own, the bytes as they are: none of what it does to
    // its line (a pty's flush as lrzsz ends) reaches the caller's.
    std::unique_ptr<TransferLink> openTransferLink() override;

  protected:
    int in_;
    int out_;
    std::chrono::milliseconds writeTimeout_{0};
    // Set by a transfer link whose caller stalled: every read and write then throws it, so
    // the session ends as on any hang-up rather than waiting out the time-out once more.
    std::string lost_;
    RawCodec raw_;
};

}  // namespace doorhost
