// A socket inherited from the BBS (DOOR32.SYS comm type 2, or --socket-fd), or one doorhost
// connects to a BBS that listens for its door (--connect): the descriptor's bytes go through the
// line's codec (telnet or raw) both ways and the codec's answers go back to the caller as they
// arise. The caller's window size, once his client sends one, is the connection's size. An
// inherited socket stays the BBS's: it is not closed here (only close-on-exec in doorhost), and
// no terminal modes apply. A transfer program runs on a socket pair that is relayed to the
// caller.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/base/clock.h"
#include "host/base/descriptor.h"
#include "host/connections/fd_connection.h"
#include "host/connections/line_codec.h"
#include "host/connections/transfer_relay.h"
#include "host/node/signals.h"

namespace doorhost {
namespace {

// How long the door's start waits for the client's answers to the greeting: long enough for a
// client across the world, short enough that one that never answers goes unnoticed.
constexpr std::chrono::milliseconds GreetingWait{500};
// How long a connect to the BBS's port may take: a BBS that listens for its door is near.
constexpr std::chrono::milliseconds ConnectWait{10000};

// "192.0.2.7:50312", "[2001:db8::1]:23"; empty when the socket has no network peer.
std::string PeerOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6))
        return {};
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    return address.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                         : std::string(host) + ":" + port;
}

class SocketConnection final : public FdConnection {
  public:
    SocketConnection(int fd, ScreenSize size, LineKind line, Descriptor owned)
        : FdConnection(fd, fd, MakeLineCodec(line)),
          owned_(std::move(owned)),
          size_(size),
          line_(line),
          peer_(PeerOf(fd)) {}
    std::string_view kind() const override {
        return line_ == LineKind::Telnet ? "socket" : "raw socket";
    }
    std::string peer() const override { return peer_; }
    ScreenSize size() const override { return codec_->windowSize().value_or(size_); }
    std::optional<std::string> terminalType() const override { return codec_->terminalType(); }
    void restore() noexcept override { restoreOutput(); }

    void read(std::string& into, std::chrono::milliseconds timeout) override {
        if (!early_.empty()) {
            into += early_;
            early_.clear();
            return;
        }
        take(into, timeout);
    }

    // lrzsz would meet raw IAC bytes on a telnet socket, and would hold the caller's line
    // after a doorhost killed mid-transfer: it gets a socket pair relayed through the codec (on
    // telnet: 0xFF doubled, and a NUL after each CR while he has not BINARY, on the way to him;
    // his negotiation answered on the socket and stripped on the way back), as FdConnection's.

    // Keys that arrive with the answers are kept for the door's first read.
    void greet(bool askTerminalType) {
        writeLine(codec_->greet(askTerminalType));
        SteadyTime deadline = Now() + GreetingWait;
        while (!codec_->settled() && PendingSignal() == 0) {
            std::chrono::milliseconds left = Until(deadline);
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
        codec_->decode(raw, into, replies);
        writeLine(replies);
    }

    Descriptor owned_;  // a socket doorhost connected, else none
    ScreenSize size_;
    LineKind line_;
    std::string peer_;
    std::string early_;
};

// Each key the caller types goes out at once: Nagle's algorithm would hold a screen's last
// bytes until the caller's side acknowledges its first. Not every socket is TCP (a BBS may hand
// over one end of a socket pair), and those have nothing to hold back anyway.
void NoDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::unique_ptr<Connection> Open(int fd, ScreenSize size, LineKind line, bool askTerminalType,
                                 Descriptor owned) {
    NoDelay(fd);
    auto connection = std::make_unique<SocketConnection>(fd, size, line, std::move(owned));
    connection->setWriteTimeout(std::chrono::seconds(10));
    connection->greet(askTerminalType);
    connection->setWriteTimeout(std::chrono::milliseconds(0));
    return connection;
}

// A socket connected to `address`, or none and the reason.
Descriptor ConnectOne(const addrinfo& address, std::string& why) {
    Descriptor fd(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                           address.ai_protocol));
    if (fd.get() < 0) {
        why = std::strerror(errno);
        return fd;
    }
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            why = std::strerror(errno);
            return Descriptor();
        }
        SteadyTime deadline = Now() + ConnectWait;
        for (;;) {
            std::chrono::milliseconds left = Until(deadline);
            pollfd p{fd.get(), POLLOUT, 0};
            int ready = left.count() > 0 ? Poll(&p, 1, left) : 0;
            if (ready > 0)
                break;
            if (ready == 0) {
                why = "no answer in " + std::to_string(ConnectWait.count() / 1000) + " seconds";
                return Descriptor();
            }
            if (errno != EINTR || PendingSignal() != 0) {
                why = errno == EINTR ? "interrupted" : std::strerror(errno);
                return Descriptor();
            }
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            why = std::strerror(error);
            return Descriptor();
        }
    }
    // Blocking again, as an inherited socket is found: the connection sets what it needs.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::unique_ptr<Connection> OpenSocket(int fd, ScreenSize size, LineKind line,
                                       bool askTerminalType) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        throw std::runtime_error("socket descriptor " + std::to_string(fd) + " is not open");
    if (!S_ISSOCK(st.st_mode))
        throw std::runtime_error("descriptor " + std::to_string(fd) + " is not a socket");
    // A transfer program gets the relay's socket pair: were it to inherit the caller's
    // connection too, it would hold it open after doorhost was killed. The flag is ours alone;
    // the BBS's descriptor keeps its own.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)
        throw std::runtime_error("socket descriptor " + std::to_string(fd) +
                                 ": cannot mark it close-on-exec");
    return Open(fd, size, line, askTerminalType, Descriptor());
}

std::unique_ptr<Connection> ConnectSocket(const std::string& host, std::uint16_t port,
                                          ScreenSize size, LineKind line, bool askTerminalType) {
    std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                        std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (error != 0)
        throw ConnectFailed("cannot connect to " + where + ": " +
                            (error == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(error)));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    std::string why = "no address";
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        Descriptor fd = ConnectOne(*a, why);
        if (fd.get() >= 0) {
            int socket = fd.get();
            return Open(socket, size, line, askTerminalType, std::move(fd));
        }
    }
    throw ConnectFailed("cannot connect to " + where + ": " + why);
}

}  // namespace doorhost
