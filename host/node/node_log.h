// The node log: one line per event, with the time (ISO 8601, local with its offset from UTC)
// and who writes it: "node 3", or "srif 2:5020/1@fidonet" for a mailer's request. Lines are
// appended whole, so several nodes may share a file: one write each, or, while a session holds
// them, all that came since its last wait in one write.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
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

    // While held, lines wait for flush() (the session's waits, the start of a transfer, its
    // end) and a fatal signal writes them before the process dies; a line that would fill
    // the buffer writes what it holds first. Not held: each line is written as it comes.
    void holdLines(bool hold);
    void flush();

  private:
    static constexpr std::size_t HeldLimit = 64 * 1024;
    void put(std::string_view line);

    std::string source_;
    LogLevel level_;
    // The last second's stamp: a burst of lines (an upload's refusals) formats it once.
    std::time_t stampTime_ = 0;
    std::string stamp_;
    std::string line_;  // the line being made, its buffer kept between lines
    int fd_ = -1;
    bool ownsFd_ = false;
    bool holding_ = false;
    std::unique_ptr<char[]> held_;
    std::atomic<std::size_t> heldSize_{0};
};

}  // namespace doorhost
