// What a BBS reads after an external protocol: the DSZLOG file that the environment names,
// one line a file, in the columns DSZ wrote and BBS packages parse:
//   z  46532 19200 bps 1861 cps   0 errors     0 1024 /files/util/PKZ204G.EXE -1
// a letter (z sent by ZMODEM, S sent otherwise: the protocol's own; E not sent), bytes, bps, cps,
// errors, flow stops, block size, the file's path and the sender's serial number (-1: none).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace doorhost {

struct DszFile {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
    bool sent = false;
};

// One line, CR LF ended. `bps` 0 (unknown) writes ten times the cps, as an asynchronous line
// carries a byte in ten bits.
std::string DszLogLine(const DszFile& file, char sentLetter, std::uint32_t bps, std::uint64_t cps);

// Appends the batch's lines to `logFile` in one write. False with `why` when it cannot.
bool AppendDszLog(const std::filesystem::path& logFile, const std::vector<DszFile>& files,
                  char sentLetter, std::uint32_t bps, double seconds, std::string& why);

}  // namespace doorhost
