/*
 * Paces and words the log line of a running batch: due() is polled with running totals, and the
 * clock alone decides whether a line comes back.
 */
#include "host/transfers/transfer_progress.h"

#include <algorithm>

#include "host/base/counts.h"

namespace doorhost {

TransferProgress::TransferProgress(std::size_t files, std::uint64_t bytes, std::string protocol)
    : files_(files),
      bytes_(bytes),
      protocol_(std::move(protocol)),
      started_(Now()),
      next_(started_ + Every) {}

std::optional<std::string> TransferProgress::due(std::optional<std::size_t> filesDone,
                                                 std::uint64_t bytesDone) {
    SteadyTime now = Now();
    if (now < next_)
        return std::nullopt;
    // Counted from now, not from the missed deadline: a poll at 75 s sets the next line at 105 s,
    // without a burst to catch up.
    next_ = now + Every;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    // Whole seconds, and the unclamped byte count: 4,000,000 in 75 s gives 53,333.
    std::uint64_t cps = seconds > 0 ? bytesDone / static_cast<std::uint64_t>(seconds) : 0;
    std::string line = "batch download by " + protocol_ + " so far: ";
    if (filesDone)
        line +=
            std::to_string(std::min(*filesDone, files_)) + " of " + FileCount(files_) + " whole, ";
    line += GroupDigits(std::min(bytesDone, bytes_)) + " of " + GroupDigits(bytes_) + " bytes in " +
            std::to_string(seconds) + " s, " + GroupDigits(cps) + " cps";
    return line;
}

}  // namespace doorhost
