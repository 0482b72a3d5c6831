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

#include "host/descriptor.h"
#include "host/fd_connection.h"
#include "host/line_codec.h"
#include "host/signals.h"

namespace doorhost {
namespace {

// How long the door's start waits for the client's answers to the greeting: long enough for a
// client across the world, short enough that one that never answers goes unnoticed.
constexpr std::chrono::milliseconds GreetingWait{500};
// How long a connect to the BBS's port may take: a BBS that listens for its door is near.
constexpr std::chrono::milliseconds ConnectWait{10000};

// The program on one end of a socket pair, the other end relayed to the caller through the
// codec (on telnet: 0xFF doubled, and a NUL after each CR while he has not BINARY, on the way
// to him; his negotiation answered on the socket and stripped on the way back). Each way holds about
// `Held` bytes at most: a side is not read while the other's buffer is full, so a slow caller
// slows the program and the other way round. After a hang-up the program reads an end of
// input and what it writes is dropped. A caller who takes none of what is held for him for
// `stallAfter` (0: never) has hung up, and the connection is lost with `lost`.
class RelayLink final : public TransferLink {
  public:
    static constexpr std::size_t Held = 64 * 1024;
    static constexpr std::size_t Chunk = 16 * 1024;

    static std::unique_ptr<RelayLink> Open(int socket, LineCodec& codec,
                                           std::chrono::milliseconds stallAfter,
                                           std::string& lost) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return nullptr;
        return std::unique_ptr<RelayLink>(
            new RelayLink(socket, codec, pair[0], pair[1], stallAfter, lost));
    }
    ~RelayLink() override {
        for (int fd : {ours_, theirs_})
            if (fd >= 0)
                ::close(fd);
        codec_.setTransfer(false);
    }
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    Ends program() const override { return {theirs_, theirs_}; }
    void started() override {
        // Only the program holds its end now: its exit is an end of input here.
        ::close(theirs_);
        theirs_ = -1;
    }
    void watch(std::vector<pollfd>& fds) const override {
        short caller = 0;
        if (toProgram_.size() < Held)
            caller |= POLLIN;
        if (!toCaller_.empty())
            caller |= POLLOUT;
        // With no event asked, poll() still tells a hang-up.
        fds.push_back({hungUp_ ? -1 : socket_, caller, 0});
        short program = 0;
        if (programWrites_ && (hungUp_ || toCaller_.size() < Held))
            program |= POLLIN;
        if (!toProgram_.empty())
            program |= POLLOUT;
        fds.push_back({program != 0 ? ours_ : -1, program, 0});
    }
    void pump(std::span<const pollfd> ready) override {
        const pollfd& caller = ready[0];
        const pollfd& program = ready[1];
        constexpr short Gone = POLLHUP | POLLERR | POLLNVAL;
        if ((caller.revents & (POLLOUT | Gone)) && (caller.events & POLLOUT))
            toCaller();
        if ((caller.revents & (POLLIN | Gone)) && (caller.events & POLLIN))
            fromCaller();
        else if (caller.revents & Gone)
            hangUp();
        if ((program.revents & (POLLOUT | Gone)) && (program.events & POLLOUT))
            toProgram();
        if ((program.revents & (POLLIN | Gone)) && (program.events & POLLIN))
            fromProgram();
    }
    void tick(std::uint64_t) override {
        if (hungUp_ || toCaller_.empty() || stallAfter_.count() <= 0 ||
            Clock::now() - sent_ < stallAfter_)
            return;
        // poll() tells POLLOUT only once a good part of the socket's buffer is free: a caller
        // who still takes a little is no stalled one.
        toCaller();
        if (hungUp_ || Clock::now() - sent_ < stallAfter_)
            return;
        lost_ = TookNoOutput(stallAfter_);
        hangUp();
    }
    void programEnded() override {
        ended_ = true;
        toProgram_.clear();
    }
    bool hungUp() const override { return hungUp_; }
    bool takeActivity() override { return std::exchange(activity_, false); }
    bool drained() const override { return hungUp_ || (toCaller_.empty() && !programWrites_); }

  private:
    using Clock = std::chrono::steady_clock;

    RelayLink(int socket, LineCodec& codec, int ours, int theirs,
              std::chrono::milliseconds stallAfter, std::string& lost)
        : socket_(socket),
          codec_(codec),
          ours_(ours),
          theirs_(theirs),
          stallAfter_(stallAfter),
          lost_(lost) {
        codec_.setTransfer(true);
    }

    // The stall clock runs from when something waits for the caller or he last took some.
    void hold(std::string_view bytes) {
        if (toCaller_.empty() && !bytes.empty())
            sent_ = Clock::now();
        toCaller_ += bytes;
    }

    static bool Again() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

    void hangUp() {
        hungUp_ = true;
        toCaller_.clear();
        toProgram_.clear();
        ::shutdown(ours_, SHUT_WR);
    }
    void fromCaller() {
        char buffer[Chunk];
        ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            if (n == 0 || !Again())
                hangUp();
            return;
        }
        activity_ = true;
        std::string data;
        std::string replies;
        codec_.decode({buffer, static_cast<std::size_t>(n)}, data, replies);
        hold(replies);
        if (!ended_ && programReads_)
            toProgram_ += data;
    }
    void toCaller() {
        ssize_t n =
            ::send(socket_, toCaller_.data(), toCaller_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            toCaller_.erase(0, static_cast<std::size_t>(n));
            sent_ = Clock::now();
        } else if (!Again()) {
            hangUp();
        }
    }
    void fromProgram() {
        char buffer[Chunk];
        ssize_t n = ::recv(ours_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            if (n == 0 || !Again())
                programWrites_ = false;
            return;
        }
        if (!hungUp_) {
            std::string scratch;
            hold(codec_.encode({buffer, static_cast<std::size_t>(n)}, scratch));
        }
    }
    void toProgram() {
        ssize_t n =
            ::send(ours_, toProgram_.data(), toProgram_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            toProgram_.erase(0, static_cast<std::size_t>(n));
        } else if (!Again()) {
            programReads_ = false;  // it closed its input: the rest is dropped
            toProgram_.clear();
        }
    }

    int socket_;
    LineCodec& codec_;
    int ours_;
    int theirs_;
    std::chrono::milliseconds stallAfter_;
    std::string& lost_;
    Clock::time_point sent_;
    std::string toCaller_;   // encoded, and the codec's answers
    std::string toProgram_;  // decoded
    bool programWrites_ = true;
    bool programReads_ = true;
    bool ended_ = false;
    bool hungUp_ = false;
    bool activity_ = false;
};

class SocketConnection final : public FdConnection {
  public:
    SocketConnection(int fd, ScreenSize size, LineKind line, Descriptor owned)
        : FdConnection(fd, fd),
          owned_(std::move(owned)),
          size_(size),
          line_(line),
          codec_(MakeLineCodec(line)) {}
    std::string_view kind() const override {
        return line_ == LineKind::Raw ? "raw socket" : "socket";
    }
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

    void write(std::string_view bytes) override {
        std::string scratch;
        FdConnection::write(codec_->encode(bytes, scratch));
    }
    void hold(std::string_view bytes) override {
        std::string scratch;
        FdConnection::hold(codec_->encode(bytes, scratch));
    }

    // lrzsz would meet raw IAC bytes on a telnet socket, and would hold the caller's line
    // after a doorhost killed mid-transfer: it gets a relayed socket pair.
    std::unique_ptr<TransferLink> openTransferLink() override {
        return RelayLink::Open(in_, *codec_, writeTimeout_, lost_);
    }

    // Keys that arrive with the answers are kept for the door's first read.
    void greet(bool askTerminalType) {
        FdConnection::write(codec_->greet(askTerminalType));
        auto deadline = std::chrono::steady_clock::now() + GreetingWait;
        while (!codec_->settled() && PendingSignal() == 0) {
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
        codec_->decode(raw, into, replies);
        FdConnection::write(replies);
    }

    Descriptor owned_;  // a socket doorhost connected, else none
    ScreenSize size_;
    LineKind line_;
    std::unique_ptr<LineCodec> codec_;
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
        auto deadline = std::chrono::steady_clock::now() + ConnectWait;
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd.get(), POLLOUT, 0};
            int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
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
                                          ScreenSize size, LineKind line,
                                          bool askTerminalType) {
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
