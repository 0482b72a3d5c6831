// A telnet socket inherited from the BBS (DOOR32.SYS comm type 2, or --socket-fd): the
// descriptor's bytes go through the telnet codec both ways. The socket stays the BBS's: it is
// not closed here, and no terminal modes apply.
#include <sys/socket.h>
#include <sys/stat.h>

#include <stdexcept>

#include "host/fd_connection.h"
#include "host/telnet_codec.h"

namespace doorhost {
namespace {

class SocketConnection final : public FdConnection {
  public:
    SocketConnection(int fd, ScreenSize size) : FdConnection(fd, fd), size_(size) {}
    std::string_view kind() const override { return "socket"; }
    ScreenSize size() const override { return size_; }
    void restore() noexcept override {}

    void read(std::string& into, std::chrono::milliseconds timeout) override {
        std::string raw;
        FdConnection::read(raw, timeout);
        decoder_.decode(raw, into);
    }

    void write(std::string_view bytes) override { FdConnection::write(TelnetEncode(bytes)); }

    // lrzsz would meet raw IAC bytes on this descriptor; a transfer refuses it.
    Descriptors descriptors() const override { return {}; }

    void greet() { FdConnection::write(TelnetGreeting()); }

  private:
    ScreenSize size_;
    TelnetDecoder decoder_;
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
