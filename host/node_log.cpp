#include "host/node_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace doorhost {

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
        std::error_code ignored;
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path(), ignored);
        fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot open the log " + file.string());
        ownsFd_ = true;
    } else if (!::isatty(2)) {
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
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a log that cannot be written does not end the session
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace doorhost
