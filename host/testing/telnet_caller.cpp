#include "host/testing/telnet_caller.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace doorhost::testing {
namespace {

constexpr unsigned char Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240,
                        Binary = 0, Echo = 1, Sga = 3, Naws = 31;

std::string Command(unsigned char verb, unsigned char option) {
    return {static_cast<char>(Iac), static_cast<char>(verb), static_cast<char>(option)};
}

// Sends what it can of `bytes` without waiting; false when the peer is gone.
bool SendSome(int fd, std::string& bytes) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
        bytes.erase(0, static_cast<std::size_t>(n));
        return true;
    }
    return errno == EAGAIN || errno == EINTR;
}

}  // namespace

TelnetCaller::TelnetCaller(int socket, Options options)
    : socket_(socket), options_(std::move(options)) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("socketpair");
    terminal_ = pair[0];
    caller_ = pair[1];
    thread_ = std::thread([this] { relay(); });
}

TelnetCaller::~TelnetCaller() {
    stop_ = true;
    thread_.join();
    for (int fd : {socket_, terminal_, caller_})
        if (fd >= 0)
            ::close(fd);
}

int TelnetCaller::takeTerminal() {
    int fd = caller_;
    caller_ = -1;
    return fd;
}

std::string TelnetCaller::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void TelnetCaller::command(std::string sequence, std::string& toHost) {
    {
        std::lock_guard lock(mutex_);
        commands_ += sequence;
    }
    auto verb = static_cast<unsigned char>(sequence[1]);
    if (verb < Will || verb > Dont)
        return;
    auto option = static_cast<unsigned char>(sequence[2]);
    if (verb == Will) {
        bool agree = option == Echo || option == Sga || (option == Binary && options_.binary);
        toHost += Command(agree ? Do : Dont, option);
    } else if (verb == Do) {
        if (option == Naws) {
            toHost += Command(Will, Naws);
            toHost += std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9);
        } else {
            toHost += Command(option == Binary && options_.binary ? Will : Wont, option);
        }
    }
    // WONT and DONT are answers here: the client asks nothing but what a test injects.
}

void TelnetCaller::fromHost(const char* bytes, std::size_t n, std::string& toTerminal,
                            std::string& toHost) {
    for (std::size_t i = 0; i < n; ++i) {
        char ch = bytes[i];
        auto c = static_cast<unsigned char>(ch);
        if (pending_.empty()) {
            if (c == Iac) {
                pending_ += ch;
                continue;
            }
            // Without BINARY the host sends a CR as CR NUL.
            bool dropped = !options_.binary && cr_ && c == '\0';
            cr_ = c == '\r';
            if (!dropped)
                toTerminal += ch;
            continue;
        }
        pending_ += ch;
        auto second = static_cast<unsigned char>(pending_[1]);
        if (pending_.size() == 2 && c == Iac) {  // IAC IAC: one 0xFF
            pending_.clear();
            cr_ = false;
            toTerminal += ch;
            continue;
        }
        bool withOption = second >= Will && second <= Dont;
        bool complete = second == Sb
                            ? pending_.size() > 3 && c == Se &&
                                  static_cast<unsigned char>(pending_[pending_.size() - 2]) == Iac
                            : pending_.size() == (withOption ? 3u : 2u);
        if (complete)
            command(std::exchange(pending_, {}), toHost);
    }
}

void TelnetCaller::relay() {
    std::string toHost, toTerminal;
    std::size_t sent = 0, received = 0;
    bool injected = options_.injectAfter == Never;
    bool terminalOpen = true;  // the test or a program may still write to it
    while (!stop_) {
        auto hostEvents = static_cast<short>(POLLIN | (toHost.empty() ? 0 : POLLOUT));
        auto terminalEvents =
            static_cast<short>((terminalOpen ? POLLIN : 0) | (toTerminal.empty() ? 0 : POLLOUT));
        pollfd fds[2] = {{hungUp_ ? -1 : socket_, hostEvents, 0},
                         {hungUp_ ? -1 : terminal_, terminalEvents, 0}};
        if (::poll(fds, 2, 20) <= 0)
            continue;
        char buffer[4096];
        bool gone = false;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                gone = true;
            if (n > 0) {
                std::size_t before = toTerminal.size();
                fromHost(buffer, static_cast<std::size_t>(n), toTerminal, toHost);
                received += toTerminal.size() - before;
                if (received >= options_.hangUpAfter)
                    gone = true;
            }
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && terminalOpen) {
            ssize_t n = ::recv(terminal_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                terminalOpen = false;
            for (ssize_t i = 0; i < n; ++i) {
                toHost += buffer[i];
                if (static_cast<unsigned char>(buffer[i]) == Iac)
                    toHost += buffer[i];
                else if (!options_.binary && buffer[i] == '\r')
                    toHost += '\0';
                if (!injected && ++sent >= options_.injectAfter) {
                    toHost += options_.inject;
                    injected = true;
                }
            }
        }
        if (!gone && (fds[0].revents & POLLOUT) && !SendSome(socket_, toHost))
            gone = true;
        if (!gone && (fds[1].revents & POLLOUT))
            SendSome(terminal_, toTerminal);
        if (gone) {
            // The terminal's program sees its line end as the socket does.
            ::close(socket_);
            socket_ = -1;
            ::shutdown(terminal_, SHUT_RDWR);
            hungUp_ = true;
        }
    }
}

Descriptor ListenOnLoopback(std::uint16_t& port, int backlog) {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (::bind(fd.get(), any, length) != 0 || ::getsockname(fd.get(), any, &length) != 0 ||
        ::listen(fd.get(), backlog) != 0)
        ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace doorhost::testing
