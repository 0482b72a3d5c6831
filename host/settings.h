// Everything a session is run with: defaults, then the configuration file, then the drop file,
// then the options.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/node_log.h"
#include "host/output_pipeline.h"

namespace doorhost {

enum class ConnectionKind { Auto, Console, Stdio, Socket };

// A directory of files callers may request by name.
struct FileArea {
    std::string name;
    std::filesystem::path dir;
    std::string description;
};

struct Limits {
    std::uint32_t files = 20;                   // per batch download
    std::uint64_t bytes = 50ull * 1000 * 1000;  // per batch download
    std::uint64_t uploadBytes = 64ull * 1024;   // a request file is small
    std::uint32_t matchesPerLine = 50;          // wildcard matches of one request line
    std::uint32_t requestLines = 500;           // lines of one request list looked up
    // Per caller per local day, across calls and nodes, counted in the ledger. 0: none.
    std::uint64_t dailyFiles = 0;
    std::uint64_t dailyBytes = 0;
    bool daily() const { return dailyFiles != 0 || dailyBytes != 0; }
};

struct Settings {
    std::filesystem::path configFile;  // empty: none
    int node = 1;
    bool nodeGiven = false;  // the configuration or an option named it
    std::string user = "Sysop";
    std::filesystem::path systemDir;
    std::filesystem::path downloadDir = "downloads";
    std::optional<Charset> charset;  // unset: from the locale on a console, else asked of the caller
    bool plain = false;
    ConnectionKind connection = ConnectionKind::Auto;
    int socketFd = -1;  // Socket: the telnet socket inherited from the BBS
    // "FILE:2" when the drop file named the socket: one that is not open is a stdio caller then,
    // with a line in the log, where --socket-fd's is refused.
    std::string socketFrom;
    // Empty: none. With a drop file the console is only for --connection console, since its
    // local uploads open any path typed, and a drop file's "local" may be a BBS's pty.
    // Socket: a BBS that listens for its door at this host and port; empty: none.
    std::string connectHost;
    std::uint16_t connectPort = 0;
    // Socket: telnet, or false for a link that carries the bytes as they are.
    bool telnet = true;
    std::filesystem::path dropFile;
    // The drop file says the caller is not at this machine: not the console even when asked.
    bool remoteCaller = false;
    int rows = 25;  // of a stdio caller's screen; a console reports its own
    int columns = 80;
    // An option or the drop file told rows or columns: they win over a stdio caller's pty
    // window, which wins over the configuration file's.
    bool rowsGiven = false;
    bool columnsGiven = false;
    std::chrono::seconds idleTimeout{300};  // 0: never
    std::chrono::minutes timeLimit{0};      // 0: none
    // Bits per second of the caller's line; with a time limit it says how much a batch can
    // send in the caller's time. 0: unknown, only the time limit stops a transfer.
    std::uint32_t lineSpeed = 0;
    // "local" or "zmodem"; empty: local for the sysop's console, zmodem for a caller.
    std::string transfer;
    std::string zmodemSend = "sz";  // the lrzsz programs, found on PATH unless a path
    std::string zmodemReceive = "rz";
    double summaryPause = 2.0;  // seconds the transfer summary stays before the door goes on
    std::filesystem::path logFile;
    std::filesystem::path ledgerFile;  // empty: filereq.db in the system directory
    // Where a BBS reads what an external protocol sent (DSZLOG in the environment); empty: none.
    std::filesystem::path dszLog;
    LogLevel logLevel = LogLevel::Info;
    std::map<char, std::filesystem::path> drives;  // upper-case letter to directory
    std::vector<FileArea> areas;
    Limits limits;

    std::filesystem::path module;
    std::vector<std::string> moduleArguments;

    // Configuration keys whose value an option gave, to the option: "system_dir" to
    // "--system-dir". A fault in such a value names the option, not the file.
    std::map<std::string, std::string> fromOption;
};

// The configuration file's problem as one line: the file, the key and what is wrong.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads `file` into `settings`; relative paths in it are taken from the file's directory.
void ApplyConfigFile(const std::filesystem::path& file, Settings& settings);

// Checks what no single key can: the system directory exists and holds no blank, and so on.
// Throws ConfigError naming where the value came from.
void CheckSettings(const Settings& settings);

}  // namespace doorhost
