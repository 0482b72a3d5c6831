// Long lines in a few bytes of input: 0x1F k stands for length(k) "x" (0x1F 0x1F for 0x1F
// itself), the x's stopping at `most` bytes in all. A fuzzer's inputs stay short, and still
// meet the lines past a limit or a cap, and the words whose cost would grow with their square.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// The code of the inputs is not what is fuzzed: its branches would only cost a run.
#define FILEREQ_NOT_FUZZED __attribute__((no_sanitize("coverage")))

namespace fuzz {

template <typename Length>
FILEREQ_NOT_FUZZED std::string Expanded(const std::uint8_t* data, std::size_t size,
                                        std::size_t most, Length length) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0x1F || i + 1 == size) {
            bytes += static_cast<char>(data[i]);
        } else if (data[++i] == 0x1F) {
            bytes += '\x1F';
        } else if (bytes.size() < most) {
            bytes.append(std::min(std::size_t{length(data[i])}, most - bytes.size()), 'x');
        }
    }
    return bytes;
}

}  // namespace fuzz
