#include "host/base/write_all.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace doorhost {

bool WriteAll(int fd, std::string_view bytes, ssize_t (*write)(int, const void*, std::size_t)) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ReplaceFile(const std::filesystem::path& target, std::string_view bytes, std::string& why) {
    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool written = WriteAll(fd, bytes) && ::fchmod(fd, 0644) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
        if (written)
            error = errno;
        ::unlink(temp.c_str());
        why = std::strerror(error);
        return false;
    }
    return true;
}

}  // namespace doorhost
