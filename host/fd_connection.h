// A connection over two descriptors: what the console and stdio connections share.
#pragma once

#include "host/connection.h"

namespace doorhost {

class FdConnection : public Connection {
  public:
    FdConnection(int inFd, int outFd) : in_(inFd), out_(outFd) {}
    void read(std::string& into, std::chrono::milliseconds timeout) override;
    void write(std::string_view bytes) override;
    void setWriteTimeout(std::chrono::milliseconds timeout) override { writeTimeout_ = timeout; }
    // The program runs on the connection's own descriptors.
    std::unique_ptr<TransferLink> openTransferLink() override;

  protected:
    int in_;
    int out_;
    std::chrono::milliseconds writeTimeout_{0};
};

}  // namespace doorhost
