#include "host/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/base/descriptor.h"

namespace doorhost {

std::string ReadRegularFile(const std::filesystem::path& file) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        throw UnreadableFile(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw UnreadableFile(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        throw UnreadableFile(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "a device";
        throw UnreadableFile(std::string(kind) + ", not a regular file");
    }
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
