#include "host/node/node_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "host/base/escaped_text.h"
#include "host/base/write_all.h"

namespace doorhost {
namespace {

bool SameFile(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

bool ParseLogLevel(std::string_view text, LogLevel& level) {
    for (LogLevel l : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug}) {
        if (text == LogLevelName(l)) {
            level = l;
            return true;
        }
    }
    return false;
}

std::string_view LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "error";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Info:
            return "info";
        case LogLevel::Debug:
            return "debug";
    }
    return "info";
}

NodeLog::NodeLog(int node, LogLevel level, const std::filesystem::path& file)
    : node_(node), level_(level) {
    if (!file.empty()) {
        // The directory's own failure is the reason: the open after it would only say ENOENT.
        std::error_code made;
        if (file.has_parent_path() &&
            !std::filesystem::create_directories(file.parent_path(), made) && made)
            throw std::system_error(made, "cannot open the log " + file.string() +
                                              ": cannot make " + file.parent_path().string());
        fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot open the log " + file.string());
        ownsFd_ = true;
    } else if (!::isatty(2) && !SameFile(1, 2)) {
        // A BBS that runs the door with 2>&1 would send the lines to the caller.
        fd_ = 2;
    }
}

NodeLog::~NodeLog() {
    if (ownsFd_)
        ::close(fd_);
}

void NodeLog::write(LogLevel level, std::string_view message) {
    if (fd_ < 0 || !enabled(level))
        return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = stamp;
    line += " node " + std::to_string(node_) + " ";
    line += LogLevelName(level);
    line += ": ";
    // The caller's text reaches the log too: none of his control characters go in raw.
    line += EscapedText(message);
    line += '\n';
    WriteAll(fd_, line);  // a log that cannot be written does not end the session
}

}  // namespace doorhost
