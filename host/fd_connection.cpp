#include "host/fd_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/signals.h"

namespace doorhost {
namespace {

std::string Describe(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// O_NONBLOCK on a descriptor for the life of the object, as it was found afterwards.
class NonBlocking {
  public:
    explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0)
            ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~NonBlocking() {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0)
            ::fcntl(fd_, F_SETFL, flags_);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

  private:
    int fd_;
    int flags_;
};

// The program on the caller's own descriptors: the link only watches for a hang-up and, once
// the program has ended, drops what the caller sends. The program sets its own terminal
// modes; whatever it leaves, the caller's terminal gets back. The program writes to the
// caller itself: an output that stays unwritable for `stallAfter` (0: never) while the program
// writes nothing is a caller who stopped reading, and the connection is lost with `lost`.
class DirectLink final : public TransferLink {
  public:
    DirectLink(int in, int out, std::chrono::milliseconds stallAfter, std::string& lost)
        : in_(in), out_(out), stallAfter_(stallAfter), lost_(lost) {
        terminal_ = ::isatty(in_) && ::tcgetattr(in_, &saved_) == 0;
        if (terminal_) {
            termios raw = saved_;
            ::cfmakeraw(&raw);
            ::tcsetattr(in_, TCSANOW, &raw);
        }
    }
    ~DirectLink() override {
        if (terminal_)
            ::tcsetattr(in_, TCSANOW, &saved_);
    }
    DirectLink(const DirectLink&) = delete;
    DirectLink& operator=(const DirectLink&) = delete;

    Ends program() const override { return {in_, out_}; }
    void watch(std::vector<pollfd>& fds) const override {
        // While the program runs it reads the input itself: only a hang-up is ours.
        fds.push_back({hungUp_ ? -1 : in_, static_cast<short>(ended_ ? POLLIN : 0), 0});
    }
    void pump(std::span<const pollfd> ready) override {
        short revents = ready[0].revents;
        if (revents == 0)
            return;
        if (!ended_) {
            hungUp_ = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            return;
        }
        char discarded[512];
        ssize_t n = ::read(in_, discarded, sizeof discarded);
        if (n > 0)
            activity_ = true;
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            hungUp_ = true;  // the session finds it on its next read
    }
    void tick(std::uint64_t programWrote) override {
        if (ended_ || hungUp_ || stallAfter_.count() <= 0)
            return;
        // Not asked of poll() in watch(): an output that is writable would wake it at once.
        // A slow line that still drains is seldom seen writable, as the program fills what it
        // frees at once: its writes are what show that the caller takes them.
        auto now = Clock::now();
        pollfd p{out_, POLLOUT, 0};
        bool wrote = std::exchange(programWrote_, programWrote) != programWrote;
        if (wrote || (::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0)) {
            writable_ = now;
        } else if (now - writable_ >= stallAfter_) {
            hungUp_ = true;
            lost_ = TookNoOutput(stallAfter_);
        }
    }
    void programEnded() override { ended_ = true; }
    bool hungUp() const override { return hungUp_; }
    bool takeActivity() override { return std::exchange(activity_, false); }

  private:
    using Clock = std::chrono::steady_clock;
    int in_;
    int out_;
    std::chrono::milliseconds stallAfter_;
    std::string& lost_;
    Clock::time_point writable_ = Clock::now();  // or the program last wrote
    std::uint64_t programWrote_ = 0;
    termios saved_{};
    bool terminal_ = false;
    bool ended_ = false;
    bool hungUp_ = false;
    bool activity_ = false;
};

}  // namespace

std::string TookNoOutput(std::chrono::milliseconds timeout) {
    return "the caller took no output for " + std::to_string(timeout.count()) + " ms";
}

std::unique_ptr<TransferLink> FdConnection::openTransferLink() {
    return std::make_unique<DirectLink>(in_, out_, writeTimeout_, lost_);
}

void FdConnection::read(std::string& into, std::chrono::milliseconds timeout) {
    if (!lost_.empty())
        throw ConnectionLost(lost_);
    pollfd p{in_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0) {
        if (errno == EINTR)
            return;
        throw ConnectionLost(Describe("poll", errno));
    }
    if (ready == 0)
        return;
    if (p.revents & POLLNVAL)
        throw ConnectionLost("the input is closed");
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        return;
    char buffer[512];
    ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    if (n == 0)
        throw ConnectionLost("end of input");
    if (errno == EINTR || errno == EAGAIN)
        return;
    // EIO, ECONNRESET, ENXIO and the rest alike: the caller is gone.
    throw ConnectionLost(Describe("read", errno));
}

void FdConnection::write(std::string_view bytes) {
    using Clock = std::chrono::steady_clock;
    if (!lost_.empty())
        throw ConnectionLost(lost_);
    if (bytes.empty())
        return;
    // A blocking write would wait for a caller who stopped reading without end. The
    // descriptor may be shared with the BBS, so it is non-blocking only for this call.
    NonBlocking nonBlocking(out_);
    auto deadline = Clock::now() + writeTimeout_;
    while (!bytes.empty()) {
        ssize_t n = ::write(out_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            deadline = Clock::now() + writeTimeout_;
            continue;
        }
        int error = n < 0 ? errno : EIO;
        if (error == EINTR) {
            if (PendingSignal() != 0)
                return;
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK)
            throw ConnectionLost(Describe("write", error));
        int wait = -1;
        if (writeTimeout_.count() > 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                throw ConnectionLost(TookNoOutput(writeTimeout_));
            wait = static_cast<int>(left.count());
        }
        pollfd p{out_, POLLOUT, 0};
        if (::poll(&p, 1, wait) < 0 && errno == EINTR && PendingSignal() != 0)
            return;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
            throw ConnectionLost("the output hung up");
    }
}

}  // namespace doorhost
