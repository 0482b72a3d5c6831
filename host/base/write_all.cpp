#include "host/base/write_all.h"

#include <cerrno>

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

}  // namespace doorhost
