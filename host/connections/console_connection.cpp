// The local console: this terminal in raw mode, put back on every way out (the destructor,
// restore() before _exit, and a fatal signal through signals.cpp).
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "host/connections/fd_connection.h"
#include "host/connections/raw_terminal.h"

namespace doorhost {
namespace {

class ConsoleConnection final : public FdConnection {
  public:
    ConsoleConnection(int inFd, int outFd) : FdConnection(inFd, outFd), raw_(MakeRaw(inFd)) {
        winsize ws{};
        if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 || ::ioctl(in_, TIOCGWINSZ, &ws) == 0) {
            if (ws.ws_row >= 10)
                size_.rows = ws.ws_row > 255 ? 255 : ws.ws_row;
            if (ws.ws_col >= 40)
                size_.columns = ws.ws_col > 255 ? 255 : ws.ws_col;
        }
    }

    std::string_view kind() const override { return "console"; }
    bool terminal() const override { return true; }
    ScreenSize size() const override { return size_; }
    void restore() noexcept override {
        restoreOutput();
        raw_.restore();
    }

  private:
    static RawTerminal MakeRaw(int fd) {
        termios modes{};
        if (::tcgetattr(fd, &modes) != 0)
            throw std::runtime_error("the console connection needs a terminal on standard input");
        return RawTerminal(fd);
    }

    RawTerminal raw_;
    ScreenSize size_;
};

}  // namespace

std::unique_ptr<Connection> OpenConsole(int inFd, int outFd) {
    return std::make_unique<ConsoleConnection>(inFd, outFd);
}

}  // namespace doorhost
