// Pipes or a pty handed over by a BBS; the screen size is what the configuration says. A pty
// is put in raw mode, as the console is: a BBS may hand it over cooked, and then the caller's
// keys would wait for Enter and come back as echoes.
#include <unistd.h>

#include <optional>

#include "host/fd_connection.h"
#include "host/raw_terminal.h"

namespace doorhost {
namespace {

class StdioConnection final : public FdConnection {
  public:
    StdioConnection(int inFd, int outFd, ScreenSize size) : FdConnection(inFd, outFd), size_(size) {
        if (::isatty(inFd))
            raw_.emplace(inFd);
    }
    std::string_view kind() const override { return "stdio"; }
    ScreenSize size() const override { return size_; }
    void restore() noexcept override {
        if (raw_)
            raw_->restore();
    }

  private:
    ScreenSize size_;
    std::optional<RawTerminal> raw_;
};

}  // namespace

std::unique_ptr<Connection> OpenStdio(int inFd, int outFd, ScreenSize size) {
    return std::make_unique<StdioConnection>(inFd, outFd, size);
}

}  // namespace doorhost
