// The line a transfer program runs on, for one run of it: the caller's own descriptors, or one
// end of a socket pair whose other end the connection relays to the caller (telnet). The
// transfer knows neither: its run loop polls what watch() names, with its own descriptors
// beside them, and hands back what poll() found to pump().
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace doorhost {

// Sees a transfer's bytes as they pass: the caller's as the program reads them, the
// program's as they go to the caller, before the line's codec either way.
class LineWatcher {
  public:
    virtual ~LineWatcher() = default;
    virtual void fromCaller(std::string_view bytes) = 0;
    virtual void fromProgram(std::string_view bytes) = 0;
};

class TransferLink {
  public:
    virtual ~TransferLink() = default;
    // The program's standard input and output.
    struct Ends {
        int in = -1;
        int out = -1;
    };
    virtual Ends program() const = 0;
    // The program runs: the link lets go of what is the program's alone.
    virtual void started() {}
    // From now on `watcher` (null: none) sees the bytes that pass.
    virtual void watchLine(LineWatcher* watcher) { (void)watcher; }
    // Appends the descriptors to wait on now, with the events wanted; a descriptor with nothing
    // to wait for is named as -1, so that poll() never returns at once for nothing.
    virtual void watch(std::vector<pollfd>& fds) const = 0;
    // Moves what poll() found ready; `ready` is what watch() appended, with revents.
    virtual void pump(std::span<const pollfd> ready) = 0;
    // The program has ended: from now on what the caller sends is dropped, and what the
    // program wrote last still goes to him.
    virtual void programEnded() = 0;
    // Called on every turn of the run loop, whether poll() found anything or not, with the
    // bytes the program has written so far: a caller who takes none of what waits for him for
    // the write time-out is then hung up.
    virtual void tick(std::uint64_t programWrote) { (void)programWrote; }
    // The caller hung up, or stalled as above; the link then waits on nothing more of his.
    virtual bool hungUp() const = 0;
    // Bytes came from the caller since the last call.
    virtual bool takeActivity() = 0;
    // Nothing is left to go to the caller.
    virtual bool drained() const { return true; }
    // `bytes` go to the program as if the caller had sent them.
    virtual void answerProgram(std::string_view bytes) { (void)bytes; }
    // The last few bytes of the caller's data and of the program's output, as the program
    // reads and writes them: how a protocol's last words are told.
    virtual std::string_view callerTail() const { return {}; }
    virtual std::string_view programTail() const { return {}; }
    // What the program writes waits until `until` before it goes to the caller.
    virtual void holdUntil(std::chrono::steady_clock::time_point until) { (void)until; }
    // How many bytes the caller's program has sent so far, as the program reads them.
    virtual std::uint64_t callerBytes() const { return 0; }
    // The shortest time the caller took to answer in the first turns of the transfer, once
    // he has answered at all.
    virtual std::optional<std::chrono::steady_clock::duration> roundTrip() const {
        return std::nullopt;
    }
};

}  // namespace doorhost
