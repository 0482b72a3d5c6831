// Pipes or a pty handed over by a BBS: no terminal modes are touched, the screen size is
// what the configuration says.
#include "host/fd_connection.h"

namespace doorhost {
namespace {

class StdioConnection final : public FdConnection {
  public:
    StdioConnection(int inFd, int outFd, ScreenSize size)
        : FdConnection(inFd, outFd), size_(size) {}
    std::string_view kind() const override { return "stdio"; }
    ScreenSize size() const override { return size_; }
    void restore() noexcept override {}

  private:
    ScreenSize size_;
};

}  // namespace

std::unique_ptr<Connection> OpenStdio(int inFd, int outFd, ScreenSize size) {
    return std::make_unique<StdioConnection>(inFd, outFd, size);
}

}  // namespace doorhost
