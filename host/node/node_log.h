// The node log: one line per event, with the time (ISO 8601, local with its offset from UTC)
// and who writes it: "node 3", or "srif 2:5020/1@fidonet" for a mailer's request. Lines are
// appended with one write each, so several nodes may share a file.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace doorhost {

enum class LogLevel { Error, Warning, Info, Debug };

// "error", "warning", "info", "debug"; false for anything else.
bool ParseLogLevel(std::string_view text, LogLevel& level);
std::string_view LogLevelName(LogLevel level);

// "2024-03-01T13:00:00+01:00": `t` in local time, with the zone's offset.
std::string LogTimestamp(std::time_t t);

class NodeLog {
  public:
    // Without a file, lines go to standard error unless it is a terminal (the caller's screen)
    // or the same file as standard output (the caller's connection); else nowhere.
    NodeLog(int node, LogLevel level, const std::filesystem::path& file);
    ~NodeLog();
    NodeLog(const NodeLog&) = delete;
    NodeLog& operator=(const NodeLog&) = delete;

    void error(std::string_view message) { write(LogLevel::Error, message); }
    void warning(std::string_view message) { write(LogLevel::Warning, message); }
    void info(std::string_view message) { write(LogLevel::Info, message); }
    void debug(std::string_view message) { write(LogLevel::Debug, message); }
    void write(LogLevel level, std::string_view message);
    bool enabled(LogLevel level) const { return level <= level_; }
    // Lines go to standard error (no log file, and standard error is neither a terminal nor
    // standard output).
    bool toStandardError() const { return fd_ == 2; }
    // Who the lines come from, in place of "node N".
    void setSource(std::string_view source);

  private:
    std::string source_;
    LogLevel level_;
    int fd_ = -1;
    bool ownsFd_ = false;
};

}  // namespace doorhost
