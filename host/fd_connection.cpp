#include "host/fd_connection.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/signals.h"

namespace doorhost {
namespace {

bool IsHangUpError(int error) {
    return error == EIO || error == ECONNRESET || error == EPIPE || error == ENXIO;
}

std::string Describe(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

void FdConnection::read(std::string& into, std::chrono::milliseconds timeout) {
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
    if (IsHangUpError(errno))
        throw ConnectionLost(Describe("read", errno));
    throw ConnectionLost(Describe("read", errno));
}

void FdConnection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(out_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (PendingSignal() != 0)
                return;
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{out_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            if (PendingSignal() != 0)
                return;
            if (p.revents & (POLLHUP | POLLERR))
                throw ConnectionLost("the output hung up");
            continue;
        }
        throw ConnectionLost(Describe("write", n < 0 ? errno : EIO));
    }
}

}  // namespace doorhost
