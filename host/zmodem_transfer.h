// The ZMODEM transfer: lrzsz on the caller's connection (its transfer link: a socket pair
// relayed to the caller's line). While the program runs the session reads no keys, the
// program's stderr goes to the node log and its exit status alone decides. What the caller
// sends as the program ends is protocol, not keys: it is discarded until the line is quiet. A
// program that ends midway leaves the caller's program cancelled, not waiting for it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/connection.h"
#include "host/transfer.h"

namespace doorhost {

class ZmodemTransfer final : public Transfer {
  public:
    using Clock = std::chrono::steady_clock;
    struct Programs {
        std::string send = "sz";
        std::string receive = "rz";
    };
    // The programs run on `connection`'s transfer link; it outlives the transfer. A program is
    // stopped when `deadline` passes (the caller's time limit) or the caller hangs up.
    ZmodemTransfer(Connection& connection, Programs programs,
                   std::optional<Clock::time_point> deadline = std::nullopt);
    std::string_view name() const override { return "zmodem"; }
    SendSummary send(const std::vector<OutgoingFile>& files, CallerChannel& channel) override;
    ReceiveResult receive(const std::filesystem::path& intoDir, std::uint64_t maxBytes,
                          CallerChannel& channel) override;

    struct Run {
        // NotRun: it never ran (no program, no line); Lost: it ran, its status is unknown.
        enum Ending { Exited, Signalled, Stopped, NotRun, Lost } ending = Exited;
        int code = 0;        // Exited: the status; Signalled: the signal
        std::string reason;  // Stopped: why we stopped it; NotRun: why it did not run
        std::string stderrTail;
        bool callerGone = false;  // he hung up: the session ends at the next keepAlive()
    };

  private:
    // `inherited`: descriptors (3 and up) the program gets open under the same numbers.
    Run run(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
            std::optional<std::uint64_t> fileSizeLimit, const std::vector<int>& inherited,
            CallerChannel& channel);
    // Writes the ZMODEM cancel on `line`, the program's end of `link`.
    static void cancel(TransferLink& link, int line);
    static void settle(TransferLink& link);

    Connection& connection_;
    Programs programs_;
    std::optional<Clock::time_point> deadline_;
};

}  // namespace doorhost
