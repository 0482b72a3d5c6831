#include "host/mailers/response_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "host/base/escaped_text.h"
#include "host/base/write_all.h"

namespace doorhost {
namespace fs = std::filesystem;

bool ListablePath(const fs::path& path) {
    if (!path.is_absolute())
        return false;
    for (char c : path.native()) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

std::string ResponseListText(const std::vector<ResponseEntry>& entries) {
    std::string text;
    for (const ResponseEntry& entry : entries) {
        if (!ListablePath(entry.path))
            throw std::invalid_argument("cannot list " + QuotedValue(entry.path.string()) +
                                        " for a mailer: not absolute, or it holds a blank");
        text += static_cast<char>(entry.after);
        text += entry.path.native();
        text += '\n';
    }
    return text;
}

void WriteResponseList(const fs::path& file, std::string_view text) {
    fs::path temp = file;
    temp += ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + temp.string());
    bool written = WriteAll(fd, text);
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        if (written)
            error = errno;
        ::unlink(temp.c_str());
        throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
    }
}

}  // namespace doorhost
