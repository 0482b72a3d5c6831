#include "host/transfers/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/transfers/transfer_protocol.h"

namespace doorhost {

const FileIo& SystemFileIo() {
    static const FileIo io{::read, ::write};
    return io;
}

std::optional<OutgoingFile> IdentifyOutgoing(const std::filesystem::path& path, std::string name,
                                             std::string& why) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    struct stat st {};
    if (ec) {
        why = ec.message();
        return std::nullopt;
    }
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return std::nullopt;
    }
    return OutgoingFile{path, std::move(name), static_cast<std::uint64_t>(st.st_size),
                        real, st.st_dev,       st.st_ino,
                        {}};
}

int OpenOutgoing(const OutgoingFile& file, std::string& why) {
    constexpr const char* Changed = "changed since it was listed";
    auto same = [&](const struct stat& st) {
        return S_ISREG(st.st_mode) && st.st_dev == file.device && st.st_ino == file.inode;
    };
    // A FIFO, a socket or a device put in its place is not opened at all, and O_NONBLOCK
    // keeps one swapped in after this look from blocking the open (a FIFO without a writer
    // would hold the node for good). O_NOFOLLOW and the identity: a file swapped for
    // another, or for a link, since it was checked is not sent.
    struct stat st {};
    if (::lstat(file.real.c_str(), &st) == 0 && !same(st)) {
        why = Changed;
        return -1;
    }
    int fd = ::open(file.real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        why = errno == ELOOP || errno == ENXIO ? Changed : std::strerror(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !same(st)) {
        ::close(fd);
        why = Changed;
        return -1;
    }
    // Reads of a regular file never wait; the flag is dropped for those who read it.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string ByteCount(std::uint64_t n) {
    return GroupDigits(n) + (n == 1 ? " byte" : " bytes");
}

std::string ByProtocol(const SendSummary& summary) {
    return summary.protocol != nullptr ? " by " + std::string(summary.protocol->title) : "";
}

std::string SentFileLine(const OutgoingFile& file, const SentFile& sent, std::string_view by) {
    if (!sent.sent)
        return "not sent " + file.path.string() + ": " + sent.why +
               (sent.bytes > 0 ? " (" + std::to_string(sent.bytes) + " bytes went)" : "");
    return "sent " + file.path.string() + " (" + std::to_string(sent.bytes) + " bytes" +
           (sent.resumedFrom > 0 ? " from " + std::to_string(sent.resumedFrom) + ", resumed" : "") +
           ") by " + std::string(by);
}

std::string SummaryLine(const SendSummary& summary, double seconds) {
    char line[160];
    std::snprintf(
        line, sizeof line, "%zu file%s, %s bytes in %.1f s%s.\n", summary.sent,
        summary.sent == 1 ? "" : "s", GroupDigits(summary.bytes).c_str(), seconds,
        summary.failed == 0 ? "" : (", " + std::to_string(summary.failed) + " failed").c_str());
    return line;
}

std::string SizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1024.0;
    const char* unit = "KiB";
    if (value >= 1024.0) {
        value /= 1024.0;
        unit = "MiB";
    }
    if (value >= 1024.0) {
        value /= 1024.0;
        unit = "GiB";
    }
    if (value == static_cast<double>(static_cast<std::uint64_t>(value)))
        std::snprintf(text, sizeof text, "%.0f %s", value, unit);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}

}  // namespace doorhost
