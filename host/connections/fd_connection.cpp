#include "host/connections/fd_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/node/signals.h"
#include "host/connections/transfer_relay.h"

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

}  // namespace

std::string TookNoOutput(std::chrono::milliseconds timeout) {
    return "the caller took no output for " + std::to_string(timeout.count()) + " ms";
}

std::unique_ptr<TransferLink> FdConnection::openTransferLink() {
    return OpenRelay(in_, out_, raw_, writeTimeout_, lost_);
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
