#include "host/connections/fd_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/base/clock.h"
#include "host/connections/transfer_relay.h"
#include "host/node/signals.h"

namespace doorhost {
namespace {

std::string Describe(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::string TookNoOutput(std::chrono::milliseconds timeout) {
    return "the caller took no output for " + std::to_string(timeout.count()) + " ms";
}

FdConnection::FdConnection(int inFd, int outFd, std::unique_ptr<LineCodec> codec)
    : in_(inFd),
      out_(outFd),
      codec_(codec ? std::move(codec) : std::make_unique<RawCodec>()),
      held_(std::make_unique<char[]>(HoldLimit)) {
    int flags = ::fcntl(out_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(out_, F_SETFL, flags | O_NONBLOCK) == 0)
        foundFlags_ = flags;
    RememberOutput(out_, held_.get(), &heldSize_, foundFlags_);
}

FdConnection::~FdConnection() {
    restoreOutput();
    ForgetOutput(held_.get());
}

void FdConnection::restoreOutput() noexcept {
    heldSize_ = 0;
    if (foundFlags_ >= 0)
        ::fcntl(out_, F_SETFL, foundFlags_);
    foundFlags_ = -1;
    RememberOutput(out_, held_.get(), &heldSize_, -1);
}

std::unique_ptr<TransferLink> FdConnection::openTransferLink() {
    return OpenRelay(in_, out_, *codec_, writeTimeout_, lost_);
}

void FdConnection::read(std::string& into, std::chrono::milliseconds timeout) {
    if (!lost_.empty())
        throw ConnectionLost(lost_);
    pollfd p{in_, POLLIN, 0};
    int ready = Poll(&p, 1, timeout);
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
    std::string scratch;
    writeLine(codec_->encode(bytes, scratch));
}

void FdConnection::writeLine(std::string_view bytes) {
    if (!lost_.empty())
        throw ConnectionLost(lost_);
    if (bytes.empty())
        return;
    flush();
    send(bytes);
}

void FdConnection::hold(std::string_view text) {
    if (!lost_.empty())
        throw ConnectionLost(lost_);
    std::string scratch;
    std::string_view bytes = codec_->encode(text, scratch);
    while (!bytes.empty()) {
        std::size_t held = heldSize_;
        std::size_t n = std::min(bytes.size(), HoldLimit - held);
        std::memcpy(held_.get() + held, bytes.data(), n);
        heldSize_ = held + n;
        bytes.remove_prefix(n);
        if (heldSize_ == HoldLimit)
            flush();
    }
}

void FdConnection::flush() {
    // Taken first: a signal's handler must not write it again, nor a hang-up met on the way.
    std::size_t n = heldSize_.exchange(0);
    if (n > 0)
        send({held_.get(), n});
}

void FdConnection::send(std::string_view bytes) {
    SteadyTime deadline = Now() + writeTimeout_;
    while (!bytes.empty()) {
        ssize_t n = ::write(out_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            deadline = Now() + writeTimeout_;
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
        // A hang-up or a stop noted before the wait would not cut it short: it ends the write
        // as one that comes during it does.
        if (PendingSignal() != 0)
            return;
        std::chrono::milliseconds wait{-1};
        if (writeTimeout_.count() > 0) {
            wait = Until(deadline);
            if (wait.count() <= 0)
                throw ConnectionLost(TookNoOutput(writeTimeout_));
        }
        pollfd p{out_, POLLOUT, 0};
        if (Poll(&p, 1, wait) < 0 && errno == EINTR && PendingSignal() != 0)
            return;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
            throw ConnectionLost("the output hung up");
    }
}

}  // namespace doorhost
