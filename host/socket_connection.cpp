// A telnet socket inherited from the BBS (DOOR32.SYS comm type 2, or --socket-fd): the
// descriptor's bytes go through the telnet codec both ways and the codec's answers go back to
// the caller as they arise. The caller's window size, once his client sends one, is the
// connection's size. The socket stays the BBS's: it is not closed here (only close-on-exec
// in doorhost), and no terminal modes apply. A transfer program runs on a socket pair that is
// relayed to the caller.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/fd_connection.h"
#include "host/signals.h"
#include "host/telnet_codec.h"

namespace doorhost {
namespace {

// How long the door's start waits for the client's answers to the greeting: long enough for a
// client across the world, short enough that one that never answers goes unnoticed.
constexpr std::chrono::milliseconds GreetingWait{500};

// The program on one end of a socket pair, the other end relayed to the caller through the
// codec: 0xFF doubled (and a NUL after each CR while he has not BINARY) on the way to him; his
// negotiation answered on the socket and stripped on the way back. Each way holds about
// `Held` bytes at most: a side is not read while the other's buffer is full, so a slow caller
// slows the program and the other way round. After a hang-up the program reads an end of
// input and what it writes is dropped. A caller who takes none of what is held for him for
// `stallAfter` (0: never) has hung up, and the connection is lost with `lost`.
class RelayLink final : public TransferLink {
  public:
    static constexpr std::size_t Held = 64 * 1024;
    static constexpr std::size_t Chunk = 16 * 1024;

    static std::unique_ptr<RelayLink> Open(int socket, TelnetDecoder& decoder,
                                           std::chrono::milliseconds stallAfter,
                                           std::string& lost) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return nullptr;
        return std::unique_ptr<RelayLink>(
            new RelayLink(socket, decoder, pair[0], pair[1], stallAfter, lost));
    }
    ~RelayLink() override {
        for (int fd : {ours_, theirs_})
            if (fd >= 0)
                ::close(fd);
        decoder_.setTransfer(false);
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

    RelayLink(int socket, TelnetDecoder& decoder, int ours, int theirs,
              std::chrono::milliseconds stallAfter, std::string& lost)
        : socket_(socket),
          decoder_(decoder),
          ours_(ours),
          theirs_(theirs),
          stallAfter_(stallAfter),
          lost_(lost) {
        decoder_.setTransfer(true);
    }

    // The stall clock runs from when something waits for the caller or he last took some.
    void hold(const std::string& bytes) {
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
        decoder_.decode({buffer, static_cast<std::size_t>(n)}, data, replies);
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
        if (!hungUp_)
            hold(TelnetEncode({buffer, static_cast<std::size_t>(n)}, !decoder_.binaryToCaller()));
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
    TelnetDecoder& decoder_;
    int ours_;
    int theirs_;
    std::chrono::milliseconds stallAfter_;
    std::string& lost_;
    Clock::time_point sent_;
    std::string toCaller_;   // encoded, and the decoder's answers
    std::string toProgram_;  // decoded
    bool programWrites_ = true;
    bool programReads_ = true;
    bool ended_ = false;
    bool hungUp_ = false;
    bool activity_ = false;
};

class SocketConnection final : public FdConnection {
  public:
    SocketConnection(int fd, ScreenSize size) : FdConnection(fd, fd), size_(size) {}
    std::string_view kind() const override { return "socket"; }
    ScreenSize size() const override { return decoder_.windowSize().value_or(size_); }
    std::optional<std::string> terminalType() const override { return decoder_.terminalType(); }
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

    // lrzsz would meet raw IAC bytes on the socket: it gets a relayed socket pair.
    std::unique_ptr<TransferLink> openTransferLink() override {
        return RelayLink::Open(in_, decoder_, writeTimeout_, lost_);
    }

    // Keys that arrive with the answers are kept for the door's first read.
    void greet(bool askTerminalType) {
        FdConnection::write(decoder_.greet(askTerminalType));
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

std::unique_ptr<Connection> OpenSocket(int fd, ScreenSize size, bool askTerminalType) {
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
    auto connection = std::make_unique<SocketConnection>(fd, size);
    connection->setWriteTimeout(std::chrono::seconds(10));
    connection->greet(askTerminalType);
    connection->setWriteTimeout(std::chrono::milliseconds(0));
    return connection;
}

}  // namespace doorhost
