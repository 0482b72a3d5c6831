// A transfer program on one end of a socket pair of doorhost's own, the other end relayed to
// the caller's descriptors (pipes, a pty, a socket). The program never has the caller's line:
// whatever it does to its own line (lrzsz drains and flushes it as it ends, and a flush on a
// pty throws away what the caller has not read yet, the protocol's closing "OO" with it)
// stays on the socket pair, and a doorhost killed mid-transfer leaves nobody holding his line.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/connections/transfer_link.h"

namespace doorhost {

class LineCodec;

// The relay between `callerIn`/`callerOut` (one descriptor for a socket) and a fresh socket
// pair, the caller's bytes through `codec` both ways (telnet, or a raw codec that leaves them as
// they are) and its answers to him as they arise; nullptr with errno when none can be made.
// The codec is in its transfer mode while the relay lives. The caller's descriptors are
// non-blocking while it lives (a socket by each call's flags, as it may be the BBS's too), and
// a terminal among them is wholly raw (as the program would have set it), both as they were
// found afterwards. A caller who takes none of what is held for him for `stallAfter` (0: never)
// has hung up, and `lost` then says so. `codec` outlives the relay.
std::unique_ptr<TransferLink> OpenRelay(int callerIn, int callerOut, LineCodec& codec,
                                        std::chrono::milliseconds stallAfter, std::string& lost);

}  // namespace doorhost
