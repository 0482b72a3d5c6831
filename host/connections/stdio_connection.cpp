// Pipes or a pty handed over by a BBS; the screen size is what the configuration says, and on
// a pty what the configuration leaves open is the pty's window, followed as it changes. A pty
// is put in raw mode, as the console is: a BBS may hand it over cooked, and then the caller's
// keys would wait for Enter and come back as echoes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>

#include "host/connections/fd_connection.h"
#include "host/connections/line_codec.h"
#include "host/connections/raw_terminal.h"
#include "host/node/signals.h"

namespace doorhost {
namespace {

class StdioConnection final : public FdConnection {
  public:
    StdioConnection(int inFd, int outFd, ScreenSize size, FixedSize fixed, LineKind line)
        : FdConnection(inFd, outFd, MakeLineCodec(line == LineKind::Telnet ? LineKind::Raw : line)),
          size_(size),
          fixed_(fixed) {
        if (::isatty(inFd)) {
            raw_.emplace(inFd);
            follows_ = !fixed_.rows || !fixed_.columns;
            takeWindow();
        }
    }
    std::string_view kind() const override { return "stdio"; }
    ScreenSize size() const override {
        if (follows_ && TakeWindowChange())
            takeWindow();
        return size_;
    }
    void restore() noexcept override {
        restoreOutput();
        if (raw_)
            raw_->restore();
    }

  private:
    void takeWindow() const {
        if (!follows_)
            return;
        winsize ws{};
        if (::ioctl(in_, TIOCGWINSZ, &ws) != 0)
            return;
        if (!fixed_.rows && ws.ws_row >= 10 && ws.ws_row <= 255)
            size_.rows = ws.ws_row;
        if (!fixed_.columns && ws.ws_col >= 40 && ws.ws_col <= 255)
            size_.columns = ws.ws_col;
    }

    mutable ScreenSize size_;  // follows the pty's window as it is asked for
    FixedSize fixed_;
    bool follows_ = false;
    std::optional<RawTerminal> raw_;
};

}  // namespace

std::unique_ptr<Connection> OpenStdio(int inFd, int outFd, ScreenSize size, FixedSize fixed,
                                      LineKind line) {
    return std::make_unique<StdioConnection>(inFd, outFd, size, fixed, line);
}

}  // namespace doorhost
