// A telnet socket inherited from the BBS (DOOR32.SYS comm type 2, or --socket-fd): the
// descriptor's bytes go through the telnet codec both ways and the codec's answers go back to
// the caller as they arise. The caller's window size, once his client sends one, is the
// connection's size. The socket stays the BBS's: it is not closed here, and no terminal modes
// apply.
#include <sys/socket.h>
#include <sys/stat.h>

#include <stdexcept>

#include "host/fd_connection.h"
#include "host/signals.h"
#include "host/telnet_codec.h"

namespace doorhost {
namespace {

// How long the door's start waits for the client's answers to the greeting: long enough for a
// client across the world, short enough that one that never answers goes unnoticed.
constexpr std::chrono::milliseconds GreetingWait{500};

class SocketConnection final : public FdConnection {
  public:
    SocketConnection(int fd, ScreenSize size) : FdConnection(fd, fd), size_(size) {}
    std::string_view kind() const override { return "socket"; }
    ScreenSize size() const override { return decoder_.windowSize().value_or(size_); }
    void restore() noexcept override {}

    void read(std::string& into, std::chrono::milliseconds timeout) override {
        if (!early_.empty()) {
            into += early_;
            early_.clear();
            return;
        }
        take(into, timeout);
    }

    void write(std::string_view bytes) override { FdConnection::write(TelnetEncode(bytes)); }

    // lrzsz would meet raw IAC bytes on this descriptor; a transfer refuses it.
    Descriptors descriptors() const override { return {}; }

    // Keys that arrive with the answers are kept for the door's first read.
    void greet() {
        FdConnection::write(decoder_.greet());
        auto deadline = std::chrono::steady_clock::now() + GreetingWait;
        while (!decoder_.settled() && PendingSignal() == 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            take(early_, left);
        }
    }

  private:
    void take(std::string& into, std::chrono::milliseconds timeout) {
        std::string raw;
        FdConnection::read(raw, timeout);
        std::string replies;
        decoder_.decode(raw, into, replies);
        FdConnection::write(replies);
    }

    ScreenSize size_;
    TelnetDecoder decoder_;
    std::string early_;
};

}  // namespace

std::unique_ptr<Connection> OpenSocket(int fd, ScreenSize size) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        throw std::runtime_error("socket descriptor " + std::to_string(fd) + " is not open");
    if (!S_ISSOCK(st.st_mode))
        throw std::runtime_error("descriptor " + std::to_string(fd) + " is not a socket");
    auto connection = std::make_unique<SocketConnection>(fd, size);
    connection->setWriteTimeout(std::chrono::seconds(10));
    connection->greet();
    connection->setWriteTimeout(std::chrono::milliseconds(0));
    return connection;
}

}  // namespace doorhost
