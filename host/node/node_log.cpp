#include "host/node/node_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "host/base/clock.h"
#include "host/base/escaped_text.h"
#include "host/base/regular_file.h"
#include "host/base/write_all.h"
#include "host/node/signals.h"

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
    : source_("node " + std::to_string(node)), level_(level) {
    if (!file.empty()) {
        // The directory's own failure is the reason: the open after it would only say ENOENT.
        std::error_code made;
        if (file.has_parent_path() &&
            !std::filesystem::create_directories(file.parent_path(), made) && made)
            throw std::system_error(made, "cannot open the log " + file.string() +
                                              ": cannot make " + file.parent_path().string());
        try {
            fd_ = OpenRegularFile(file, O_WRONLY | O_APPEND | O_CREAT).release();
        } catch (const UnreadableFile& e) {
            throw std::runtime_error("cannot open the log " + file.string() + ": " + e.what());
        }
        ownsFd_ = true;
    } else if (!::isatty(2) && !SameFile(1, 2)) {
        // A BBS that runs the door with 2>&1 would send the lines to the caller.
        fd_ = 2;
    }
}

void NodeLog::setSource(std::string_view source) {
    source_ = EscapedText(source);
}

std::string LogTimestamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // Minutes east of UTC: zones lie within a day of it.
    int offset = static_cast<int>(local.tm_gmtoff / 60) % (24 * 60);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                  std::abs(offset) % 60);
    return std::string(stamp) + zone;
}

NodeLog::~NodeLog() {
    holdLines(false);
    if (ownsFd_)
        ::close(fd_);
}

void NodeLog::holdLines(bool hold) {
    if (fd_ < 0 || hold == holding_)
        return;
    if (!hold) {
        flush();
        ForgetLog(held_.get());
    } else {
        if (!held_)
            held_ = std::make_unique<char[]>(HeldLimit);
        RememberLog(fd_, held_.get(), &heldSize_);
    }
    holding_ = hold;
}

void NodeLog::flush() {
    // Taken first: a fatal signal in the write does not write it twice.
    std::size_t size = heldSize_.exchange(0);
    if (size > 0)
        WriteAll(fd_, std::string_view(held_.get(), size));
}

void NodeLog::put(std::string_view line) {
    if (holding_ && heldSize_.load() + line.size() > HeldLimit)
        flush();
    if (!holding_ || line.size() > HeldLimit) {
        WriteAll(fd_, line);  // a log that cannot be written does not end the session
        return;
    }
    std::size_t size = heldSize_.load();
    std::memcpy(held_.get() + size, line.data(), line.size());
    heldSize_.store(size + line.size());
}

void NodeLog::write(LogLevel level, std::string_view message) {
    if (fd_ < 0 || !enabled(level))
        return;
    std::time_t now = WallNow();
    if (stamp_.empty() || now != stampTime_) {
        stamp_ = LogTimestamp(now);
        stampTime_ = now;
    }
    std::string_view name = LogLevelName(level);
    line_.clear();
    line_.reserve(stamp_.size() + source_.size() + name.size() + message.size() + 5);
    line_ += stamp_;
    line_ += ' ';
    line_ += source_;
    line_ += ' ';
    line_ += name;
    line_ += ": ";
    // The caller's text reaches the log too: none of his control characters go in raw.
    AppendEscapedText(line_, message);
    line_ += '\n';
    put(line_);
    // A line far longer than a log's lines is not kept for the next.
    if (line_.capacity() > 4096)
        std::string().swap(line_);
}

}  // namespace doorhost
