#include "host/connections/transfer_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "host/base/clock.h"
#include "host/connections/fd_connection.h"
#include "host/connections/line_codec.h"

namespace doorhost {
namespace {

// One of the caller's descriptors as the relay needs it, and as it was found afterwards.
class CallerEnd {
  public:
    explicit CallerEnd(int fd) : fd_(fd) {
        struct stat st {};
        socket_ = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
        // A socket may be the BBS's too: its file's flags stay as they are.
        flags_ = socket_ ? -1 : ::fcntl(fd, F_GETFL);
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0)
            ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
        terminal_ = !socket_ && ::isatty(fd_) && ::tcgetattr(fd_, &saved_) == 0;
        if (terminal_) {
            termios raw = saved_;
            ::cfmakeraw(&raw);
            ::tcsetattr(fd_, TCSANOW, &raw);  // never waits on what is still to go
        }
    }
    ~CallerEnd() {
        if (terminal_)
            ::tcsetattr(fd_, TCSANOW, &saved_);
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0)
            ::fcntl(fd_, F_SETFL, flags_);
    }
    CallerEnd(const CallerEnd&) = delete;
    CallerEnd& operator=(const CallerEnd&) = delete;

    ssize_t read(char* buffer, std::size_t size) const {
        return socket_ ? ::recv(fd_, buffer, size, MSG_DONTWAIT) : ::read(fd_, buffer, size);
    }
    ssize_t write(const std::string& bytes) const {
        // A socket's peer gone is EPIPE here, never a SIGPIPE of the whole node.
        return socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                       : ::write(fd_, bytes.data(), bytes.size());
    }

  private:
    int fd_;
    int flags_ = -1;
    bool socket_ = false;
    termios saved_{};
    bool terminal_ = false;
};

// The last `Kept` bytes of what went by.
class Tail {
  public:
    // Enough for a protocol's last block (YMODEM's empty header is 133 bytes).
    static constexpr std::size_t Kept = 160;
    void add(std::string_view bytes) {
        if (bytes.size() >= Kept) {
            bytes_.assign(bytes.substr(bytes.size() - Kept));
            return;
        }
        bytes_ += bytes;
        if (bytes_.size() > Kept)
            bytes_.erase(0, bytes_.size() - Kept);
    }
    std::string_view view() const { return bytes_; }

  private:
    std::string bytes_;
};

// Each way holds about `Held` bytes at most: a side is not read while the other's buffer is
// full, so a slow caller slows the program and the other way round. After a hang-up the
// program reads an end of input and what it writes is dropped.
class Relay final : public TransferLink {
  public:
    static constexpr std::size_t Held = 64 * 1024;
    static constexpr std::size_t Chunk = 16 * 1024;

    Relay(int callerIn, int callerOut, LineCodec& codec, int ours, int theirs,
          std::chrono::milliseconds stallAfter, std::string& lost)
        : inFd_(callerIn),
          outFd_(callerOut),
          codec_(codec),
          ours_(ours),
          theirs_(theirs),
          stallAfter_(stallAfter),
          lost_(lost) {
        // Reversed on the way out, so that one file (a pty's 0 and 1) gets its first state back.
        ends_.reserve(2);
        ends_.emplace_back(std::make_unique<CallerEnd>(callerIn));
        if (callerOut != callerIn)
            ends_.emplace_back(std::make_unique<CallerEnd>(callerOut));
        codec_.setTransfer(true);
    }
    ~Relay() override {
        for (int fd : {ours_, theirs_})
            if (fd >= 0)
                ::close(fd);
        while (!ends_.empty()) ends_.pop_back();
        codec_.setTransfer(false);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    Ends program() const override { return {theirs_, theirs_}; }
    void started() override {
        // Only the program holds its end now: its exit is an end of input here.
        ::close(theirs_);
        theirs_ = -1;
    }
    void watch(std::vector<pollfd>& fds) const override {
        // With no event asked, poll() still tells a hang-up.
        fds.push_back(
            {hungUp_ ? -1 : inFd_, static_cast<short>(toProgram_.size() < Held ? POLLIN : 0), 0});
        fds.push_back({hungUp_ || toCaller_.empty() || held() ? -1 : outFd_, POLLOUT, 0});
        short program = 0;
        if (programWrites_ && (hungUp_ || toCaller_.size() < Held))
            program |= POLLIN;
        if (!toProgram_.empty())
            program |= POLLOUT;
        fds.push_back({program != 0 ? ours_ : -1, program, 0});
    }
    void pump(std::span<const pollfd> ready) override {
        const pollfd& in = ready[0];
        const pollfd& out = ready[1];
        const pollfd& program = ready[2];
        constexpr short Gone = POLLHUP | POLLERR | POLLNVAL;
        if (out.fd >= 0 && (out.revents & (POLLOUT | Gone)) && !held())
            toCaller();
        if (in.fd >= 0 && (in.revents & (POLLIN | Gone)) && (in.events & POLLIN))
            fromCaller();
        else if (in.fd >= 0 && (in.revents & Gone))
            hangUp();
        if (program.fd >= 0 && (program.revents & (POLLOUT | Gone)) && (program.events & POLLOUT))
            toProgram();
        if (program.fd >= 0 && (program.revents & (POLLIN | Gone)) && (program.events & POLLIN))
            fromProgram();
    }
    void tick(std::uint64_t) override {
        if (hungUp_ || toCaller_.empty() || held() || stallAfter_.count() <= 0 ||
            Now() - sent_ < stallAfter_)
            return;
        // poll() may tell POLLOUT only once a good part of the buffer is free: a caller who
        // still takes a little is no stalled one.
        toCaller();
        if (hungUp_ || Now() - sent_ < stallAfter_)
            return;
        lost_ = TookNoOutput(stallAfter_);
        hangUp();
    }
    void watchLine(LineWatcher* watcher) override { watcher_ = watcher; }
    void programEnded() override {
        ended_ = true;
        toProgram_.clear();
    }
    bool hungUp() const override { return hungUp_; }
    bool takeActivity() override { return std::exchange(activity_, false); }
    bool drained() const override { return hungUp_ || (toCaller_.empty() && !programWrites_); }
    void answerProgram(std::string_view bytes) override {
        if (!ended_ && programReads_)
            toProgram_ += bytes;
    }
    void holdUntil(std::chrono::steady_clock::time_point until) override {
        heldUntil_ = until;
        sent_ = std::max(sent_, until);  // a wait of ours is no stall of his
    }
    std::uint64_t callerBytes() const override { return callerBytes_; }
    std::string_view callerTail() const override { return callerTail_.view(); }
    std::string_view programTail() const override { return programTail_.view(); }
    std::optional<std::chrono::steady_clock::duration> roundTrip() const override {
        return roundTrip_;
    }

  private:
    using Clock = std::chrono::steady_clock;

    // The stall clock runs from when something waits for the caller or he last took some.
    void hold(std::string_view bytes) {
        if (toCaller_.empty() && !bytes.empty())
            sent_ = Now();
        toCaller_ += bytes;
    }

    // The caller's first bytes after ours began to reach him: one round trip, or more when
    // his program was busy. The shortest of the first turns is the line's.
    void answered() {
        if (!turnStarted_ || turns_ >= TurnsTimed)
            return;
        Clock::duration took = Now() - *turnStarted_;
        roundTrip_ = roundTrip_ ? std::min(*roundTrip_, took) : took;
        ++turns_;
        turnStarted_.reset();
    }

    bool held() const { return heldUntil_ > Now(); }

    static bool Again() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

    void hangUp() {
        hungUp_ = true;
        toCaller_.clear();
        toProgram_.clear();
        ::shutdown(ours_, SHUT_WR);
    }
    void fromCaller() {
        char buffer[Chunk];
        ssize_t n = ends_.front()->read(buffer, sizeof buffer);
        if (n <= 0) {
            // EIO and ENXIO on a pty whose other side closed, ECONNRESET on a socket.
            if (n == 0 || !Again())
                hangUp();
            return;
        }
        activity_ = true;
        answered();
        std::string data;
        std::string replies;
        codec_.decode({buffer, static_cast<std::size_t>(n)}, data, replies);
        callerTail_.add(data);
        callerBytes_ += data.size();
        hold(replies);
        if (!ended_ && programReads_) {
            toProgram_ += data;
            if (watcher_ != nullptr)
                watcher_->fromCaller(data);
        }
        passOn();
    }
    void toCaller() {
        ssize_t n = ends_.back()->write(toCaller_);
        if (n > 0) {
            toCaller_.erase(0, static_cast<std::size_t>(n));
            sent_ = Now();
            if (!turnStarted_)
                turnStarted_ = sent_;
        } else if (n < 0 && !Again()) {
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
        std::string_view bytes(buffer, static_cast<std::size_t>(n));
        programTail_.add(bytes);
        if (!hungUp_) {
            std::string scratch;
            hold(codec_.encode(bytes, scratch));
            if (watcher_ != nullptr)
                watcher_->fromProgram(bytes);
        }
        passOn();
    }
    // What was just read goes on at once where it can: waiting for poll() to tell the other
    // side writable costs a turn of the loop on each of the protocol's many small exchanges
    // (a batch of small files is mostly those). What does not go now waits for POLLOUT.
    void passOn() {
        if (!toCaller_.empty() && !hungUp_ && !held())
            toCaller();
        if (!toProgram_.empty())
            toProgram();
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

    int inFd_;
    int outFd_;
    static constexpr int TurnsTimed = 4;

    LineCodec& codec_;
    int ours_;
    int theirs_;
    std::chrono::milliseconds stallAfter_;
    std::string& lost_;
    std::vector<std::unique_ptr<CallerEnd>> ends_;  // the input's first, then the output's
    Clock::time_point sent_;
    std::string toCaller_;   // as the codec made it, and its answers
    std::string toProgram_;  // as the codec made it
    bool programWrites_ = true;
    bool programReads_ = true;
    bool ended_ = false;
    bool hungUp_ = false;
    bool activity_ = false;
    Clock::time_point heldUntil_;
    std::uint64_t callerBytes_ = 0;
    Tail callerTail_;   // decoded
    Tail programTail_;  // before the codec
    std::optional<Clock::time_point> turnStarted_;
    int turns_ = 0;
    std::optional<Clock::duration> roundTrip_;
    LineWatcher* watcher_ = nullptr;
};

}  // namespace

std::unique_ptr<TransferLink> OpenRelay(int callerIn, int callerOut, LineCodec& codec,
                                        std::chrono::milliseconds stallAfter, std::string& lost) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    return std::make_unique<Relay>(callerIn, callerOut, codec, pair[0], pair[1], stallAfter, lost);
}

}  // namespace doorhost
