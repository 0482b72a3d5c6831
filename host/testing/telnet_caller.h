// For tests: the caller's telnet client, written apart from the host's codec. A thread relays
// between the telnet socket and a plain descriptor, the caller's terminal, on which the test or
// the caller's program (his lrzsz) reads and writes: 0xFF doubled on the way to the host, IAC
// IAC undoubled and commands taken out on the way back. It answers the host's greeting,
// agreeing to BINARY or refusing it; without BINARY it sends each CR as CR NUL and takes CR NUL
// for a CR, as an NVT does.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "host/base/descriptor.h"

namespace doorhost::testing {

class TelnetCaller {
  public:
    static constexpr std::size_t Never = static_cast<std::size_t>(-1);
    struct Options {
        bool binary = true;
        // Sent as they are, once this many of the terminal's bytes have gone to the host.
        std::size_t injectAfter = Never;
        std::string inject;
        // The caller hangs up once this many data bytes came from the host.
        std::size_t hangUpAfter = Never;
    };
    // Takes `socket`, the caller's end of the connection.
    TelnetCaller(int socket, Options options);
    ~TelnetCaller();
    TelnetCaller(const TelnetCaller&) = delete;
    TelnetCaller& operator=(const TelnetCaller&) = delete;

    // The caller's terminal, a socket; the caller owns it from here.
    int takeTerminal();
    // The commands the host sent (IAC and what follows, subnegotiations whole), in order.
    std::string commands() const;
    bool hungUp() const { return hungUp_; }

  private:
    void relay();
    void fromHost(const char* bytes, std::size_t n, std::string& toTerminal, std::string& toHost);
    void command(std::string sequence, std::string& toHost);

    int socket_;
    int terminal_;
    int caller_;  // the terminal's other end, until taken
    Options options_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hungUp_{false};
    mutable std::mutex mutex_;
    std::string commands_;
    std::string pending_;  // a command split across reads
    bool cr_ = false;      // without BINARY: the last data byte was a CR
    std::thread thread_;
};

// A TCP socket listening on the loopback, as a BBS that waits for its door or a caller's
// terminal dials; its port in `port`.
Descriptor ListenOnLoopback(std::uint16_t& port, int backlog = 1);

}  // namespace doorhost::testing
