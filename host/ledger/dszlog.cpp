#include "host/ledger/dszlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/base/regular_file.h"

namespace doorhost {

std::string DszLogLine(const DszFile& file, char sentLetter, std::uint32_t bps, std::uint64_t cps) {
    char letter = file.sent ? sentLetter : 'E';
    std::uint64_t speed = bps != 0 ? bps : cps * 10;
    constexpr unsigned BlockSize = 1024;  // lrzsz's ZMODEM subpacket
    char head[128];
    std::snprintf(head, sizeof head,
                  "%c %6" PRIu64 " %5" PRIu64 " bps %4" PRIu64 " cps %3u errors %5u %4u ", letter,
                  file.bytes, speed, cps, 0U, 0U, BlockSize);
    return head + file.path.string() + " -1\r\n";
}

bool AppendDszLog(const std::filesystem::path& logFile, const std::vector<DszFile>& files,
                  char sentLetter, std::uint32_t bps, double seconds, std::string& why) {
    std::uint64_t total = 0;
    for (const DszFile& file : files)
        if (file.sent)
            total += file.bytes;
    // One rate for the batch: the program that sends them does not say how long each took.
    std::uint64_t cps =
        seconds > 0.001 ? static_cast<std::uint64_t>(static_cast<double>(total) / seconds) : total;
    std::string text;
    for (const DszFile& file : files)
        text += DszLogLine(file, sentLetter, bps, file.sent ? cps : 0);
    int fd = -1;
    try {
        fd = OpenRegularFile(logFile, O_WRONLY | O_CREAT | O_APPEND).release();
    } catch (const UnreadableFile& e) {
        why = e.what();
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok)
        why = errno != 0 ? std::strerror(errno) : "short write";
    if (::close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    return ok;
}

}  // namespace doorhost
