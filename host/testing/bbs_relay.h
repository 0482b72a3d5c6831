// For the launcher tests: a BBS between the caller's telnet client and doorhost, doing with
// the door's line what that BBS's source shows it does (the tests cite the source of each
// trait). The caller dials in on port(); start() runs doorhost as the BBS runs a door.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/base/descriptor.h"

namespace doorhost::testing {

struct BbsLine {
    enum class Door {
        Passthru,  // a loopback TCP connection of the BBS's, its other end on DoorSocket
        Pty,       // the door's standard input, output and error are a pty of the BBS's
        Listens,   // the BBS listens on a loopback port ({port}) for the door to connect
        Handover,  // the caller's own socket on DoorSocket, once the BBS negotiated TTYPE
    };
    Door door = Door::Passthru;
    std::string greeting;     // the telnet commands the BBS sends as the caller connects
    bool doublesFf = false;   // the door's 0xFF doubled on the way to the caller
    bool translates = false;  // the door's CP437 made UTF-8 for the caller
    bool lfToCrLf = false;    // the door's line feeds made CR LF
    bool crNulIsCr = false;   // the caller's CR NUL and CR LF taken for a CR
    bool rawPty = false;      // Pty: raw, else as forkpty leaves it (cooked)
};

class BbsRelay {
  public:
    static constexpr int DoorSocket = 7;

    explicit BbsRelay(BbsLine line);
    ~BbsRelay();
    BbsRelay(const BbsRelay&) = delete;
    BbsRelay& operator=(const BbsRelay&) = delete;

    std::uint16_t port() const { return callerPort_; }
    // Waits for the caller, then runs `command`, "{port}" in it the port the BBS listens on
    // for the door, with standard error to `errors`; its pid, -1 when the caller never came.
    pid_t start(std::vector<std::string> command, const std::filesystem::path& errors);
    // The terminal type the caller's client named to the BBS (Handover), upper-cased.
    std::string terminalType() const;

  private:
    void relay();
    std::string fromCaller(std::string_view bytes);
    std::string toCaller(std::string_view bytes) const;
    bool negotiateTerminalType();

    BbsLine line_;
    Descriptor callerListener_;
    std::uint16_t callerPort_ = 0;
    Descriptor caller_;
    Descriptor door_;      // the BBS's end of the door's line
    Descriptor listener_;  // Listens: for the door
    Descriptor ptyMaster_;
    int telnetState_ = 0;  // of the caller's input: 0 data, 1 IAC, 2 option, 3 SB, 4 SB IAC
    bool afterCr_ = false;
    std::string terminalType_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::thread thread_;
};

}  // namespace doorhost::testing
