// The node log's word on a long transfer while it runs: what has gone so far and how fast, at
// most once every while, so that hours on a slow line are not silent until the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/base/clock.h"

namespace doorhost {

class TransferProgress {
  public:
    static constexpr std::chrono::seconds Every{30};

    // A batch of `files` and `bytes` in all by `protocol` ("ZMODEM"), begun now.
    TransferProgress(std::size_t files, std::uint64_t bytes, std::string protocol);

    // The line that is due now, for `filesDone` files whole and `bytesDone` bytes gone so far;
    // nullopt before `Every` has passed since the start or the last line. `filesDone` is
    // nullopt where the protocol does not tell it.
    std::optional<std::string> due(std::optional<std::size_t> filesDone, std::uint64_t bytesDone);

  private:
    std::size_t files_;
    std::uint64_t bytes_;
    std::string protocol_;
    SteadyTime started_;
    SteadyTime next_;
};

}  // namespace doorhost
