/*
 * Collects the bytes a descriptor has ready, or a whole file, into a string.
 */
#include "host/testing/files.h"

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace doorhost::testing {

std::string ReadWaiting(int fd) {
    std::string got;
    char buffer[4096];
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // At end of input poll() keeps reporting the descriptor as ready, so without this break
        // the loop would not end.
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace doorhost::testing
