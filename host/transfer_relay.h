// A transfer program on one end of a socket pair of doorhost's own, the other end relayed to
// the caller's descriptors (pipes, a pty, a socket). The program never has the caller's line:
// whatever it does to its own line (lrzsz drains and flushes it as it ends, and a flush on a
// pty throws away what the caller has not read yet, the protocol's closing "OO" with it)
// stays on the socket pair, and a doorhost killed mid-transfer leaves nobody holding his line.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "host/transfer_link.h"

namespace doorhost {

// What the line does to the bytes each way; as it stands, nothing: the bytes go as they are.
class RelayCodec {
  public:
    virtual ~RelayCodec() = default;
    // The program's bytes as they go to the caller.
    virtual std::string toCaller(std::string_view bytes) { return std::string(bytes); }
    // The caller's bytes: what is the program's goes to `data`, what the line answers him at
    // once to `replies`.
    virtual void fromCaller(std::string_view bytes, std::string& data, std::string& replies) {
        (void)replies;
        data.append(bytes);
    }
};

// The relay between `callerIn`/`callerOut` (one descriptor for a socket) and a fresh socket
// pair; nullptr with errno when none can be made. The caller's descriptors are non-blocking
// while it lives, and a terminal among them is wholly raw (as the program would have set it),
// both as they were found afterwards. A caller who takes none of what is held for him for
// `stallAfter` (0: never) has hung up, and `lost` then says so. `codec` outlives the relay.
std::unique_ptr<TransferLink> OpenRelay(int callerIn, int callerOut, RelayCodec& codec,
                                        std::chrono::milliseconds stallAfter, std::string& lost);

}  // namespace doorhost
