#include "host/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/base/descriptor.h"

namespace doorhost {

namespace {

std::string Kind(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    return std::string(kind) + ", not a regular file";
}

}  // namespace

Descriptor OpenRegularFile(const std::filesystem::path& file, int flags, mode_t mode) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for the other end; for writing it fails
    // with ENXIO instead, which says less than what the file is.
    Descriptor fd(::open(file.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
    if (fd.get() < 0) {
        int error = errno;
        std::string kind = NotARegularFile(file);
        throw UnreadableFile(!kind.empty() ? kind : std::strerror(error));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw UnreadableFile(std::strerror(errno));
    if (std::string kind = Kind(st); !kind.empty())
        throw UnreadableFile(kind);
    return fd;
}

std::string NotARegularFile(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return {};
    return Kind(st);
}

std::string ReadRegularFile(const std::filesystem::path& file) {
    Descriptor fd = OpenRegularFile(file, O_RDONLY);
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            return text;
        else if (errno != EINTR)
            throw UnreadableFile(std::strerror(errno));
    }
}

}  // namespace doorhost
