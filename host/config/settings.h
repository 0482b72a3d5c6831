// Everything a session is run with: defaults, then the configuration file, then the drop file,
// then the options.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/config/bbs_profile.h"
#include "host/config/connection_kind.h"
#include "host/config/transfer_kind.h"
#include "host/node/node_log.h"
#include "host/request/file_area.h"
#include "host/screen/output_pipeline.h"
#include "host/transfers/transfer_protocol.h"

namespace doorhost {

// Minutes of the local day, from inclusive to exclusive; from > to runs over midnight.
struct TimeWindow {
    int from = 0;
    int to = 24 * 60;
    bool holds(int minute) const {
        return from < to ? minute >= from && minute < to : minute >= from || minute < to;
    }
};

// What mailers may have by file request (`doorhost srif`).
struct MailerSettings {
    std::vector<std::string> areas;  // names of [[areas]]; none: mailers are answered nothing
    std::uint32_t files = 20;        // per request
    std::uint64_t bytes = 50ull * 1000 * 1000;
    std::uint32_t filesPerDay = 0;  // per remote address; 0: no limit
    std::uint64_t bytesPerDay = 0;
    bool unlisted = false;          // a system in no nodelist may request
    bool unprotected = true;        // a session without a password may request
    std::vector<TimeWindow> hours;  // when requests are answered; none: always
};

// `doorhost web`: batch links for callers and the sysop's report.
struct WebSettings {
    // Where callers reach the server, as the results of a batch show it
    // ("https://bbs.example/filereq"); empty: no links are offered.
    std::string url;
    std::string listen = "127.0.0.1";  // behind the sysop's reverse proxy, for TLS
    std::uint16_t port = 8080;         // 0: any free one (it is logged)
    int linkHours = 24;
    int linkUses = 3;
    // A crypto_pwhash_str hash ("$argon2id$..."); empty: the report only to 127.0.0.1.
    std::string reportPassword;
    std::string user;             // started as root: runs as this user
    int requestsPerMinute = 120;  // per address
    int connections = 256;        // at once
    int connectionsPerAddress = 32;
};

struct Settings {
    std::filesystem::path configFile;  // empty: none
    int node = 1;
    bool nodeGiven = false;  // the configuration or an option named it
    std::string user = "Sysop";
    std::filesystem::path systemDir;
    std::filesystem::path downloadDir = "downloads";
    std::optional<Charset>
        charset;  // unset: from the locale on a console, else asked of the caller
    bool plain = false;
    ConnectionKind connection;  // none: auto
    int socketFd = -1;          // Socket: the telnet socket inherited from the BBS
    // "FILE:2" when the drop file named the socket: one that is not open is a stdio caller then,
    // with a line in the log, where --socket-fd's is refused.
    std::string socketFrom;
    // Empty: none. With a drop file the console is only for --connection console, since its
    // local uploads open any path typed, and a drop file's "local" may be a BBS's pty.
    // Socket: a BBS that listens for its door at this host and port; empty: none.
    std::string connectHost;
    std::uint16_t connectPort = 0;
    // The BBS that runs the door: its row's traits are the defaults of the next four.
    BbsProfile bbs = BbsProfile::Plain;
    // Socket: telnet, or false for a link that carries the bytes as they are. Unset: the
    // profile's (see SocketLine and the rest in bbs_profile.h).
    std::optional<bool> telnet;
    // A raw line's 0xFF doubled on the way to the caller.
    std::optional<bool> doubleFf;
    // The line carries a batch as it is; without, no transfer runs.
    std::optional<bool> binary;
    // sz and rz escape every control character (-e).
    std::optional<bool> escapeControls;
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
    // None: local for the sysop's console, zmodem for a caller.
    TransferKind transfer;
    // The protocols of the zmodem transfer (the lrzsz programs), offered in this order: with
    // more than one the caller chooses, the first by default.
    std::vector<std::string> protocols = {"zmodem"};
    // The programs of each protocol, by its name, found on PATH unless a path: its row's unless
    // the configuration names others.
    std::map<std::string, ProtocolPrograms, std::less<>> programs = OwnPrograms();
    double summaryPause = 2.0;  // seconds the transfer summary stays before the door goes on
    // What a batch leaves unsent is kept for the caller's next call (D sends it).
    bool keepUnsent = true;
    bool resume = true;
    std::filesystem::path logFile;
    std::filesystem::path ledgerFile;  // empty: filereq.db in the system directory
    bool noLedger = false;             // `ledger = false` or --no-ledger: none is kept
    std::filesystem::path indexFile;   // empty: filereq-index.db in the system directory
    bool noIndex = false;              // `index = false` or --no-index: none is kept
    // Where a BBS reads what an external protocol sent (DSZLOG in the environment); empty: none.
    std::filesystem::path dszLog;
    LogLevel logLevel = LogLevel::Info;
    std::map<char, std::filesystem::path> drives;  // upper-case letter to directory
    std::vector<FileArea> areas;
    // Of the areas that do not set their own.
    std::vector<DescriptionSource> descriptionsFrom = FileArea{}.descriptionsFrom;
    std::vector<MagicName> magic;
    FileLists lists;
    Limits limits;
    MailerSettings mailers;
    WebSettings web;

    std::filesystem::path module;
    std::vector<std::string> moduleArguments;

    // Configuration keys whose value an option gave, to the option: "system_dir" to
    // "--system-dir". A fault in such a value names the option, not the file.
    std::map<std::string, std::string> fromOption;
};

// The configuration's problems, one line each: the file, the key and what is wrong.
class ConfigError : public std::runtime_error {
  public:
    explicit ConfigError(const std::string& line);
    // At least one line; what() is them all, a line feed between.
    explicit ConfigError(std::vector<std::string> lines);
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};
// Each line of `e` as "doorhost COMMAND: LINE", control characters shown harmless: how every
// subcommand tells why it could not read its configuration.
void WriteConfigError(std::ostream& err, std::string_view command, const ConfigError& e);

// "files.bbs", "descript.ion", "file_id.diz": the names of the description sources.
std::vector<std::string> DescriptionSourceNames();
// "files.bbs,file_id.diz" as sources; throws ConfigError for an unknown or repeated one.
std::vector<DescriptionSource> ParseDescriptionSources(std::string_view names);

// One problem of the settings, and the key it is of ("system_dir", "areas[1].dir",
// "areas.DOCS"), so one that has already been named is not named again in other words.
struct SettingProblem {
    std::string key;
    std::string line;  // where, the key and what is wrong
};

// Throws ConfigError naming every problem, when there is one.
void ThrowIfAny(const std::vector<SettingProblem>& problems);

// Reads `file` into `settings`, every key it can: relative paths in it are taken from the
// file's directory, and a key that is wrong is left as it was and named, one problem each.
// Throws ConfigError only for a file that cannot be read or is no TOML.
std::vector<SettingProblem> ReadConfigFile(const std::filesystem::path& file, Settings& settings);
std::vector<SettingProblem> ReadConfigText(const std::filesystem::path& file, std::string_view text,
                                           Settings& settings);
// The same, and throws ConfigError naming every problem.
void ApplyConfigFile(const std::filesystem::path& file, Settings& settings);
void ApplyConfigText(const std::filesystem::path& file, std::string_view text, Settings& settings);

// The keys read as more than one value ("areas", "transfer.protocols"), beside the setting
// table's.
std::vector<std::string> StructuredKeyNames();

// The ledger's file: `ledger`, else filereq.db in the system directory; nullopt when the
// sysop keeps none, or when neither is set.
std::optional<std::filesystem::path> LedgerFileOf(const Settings& settings);

// The area index's file: `index`, else filereq-index.db in the system directory; nullopt
// when the sysop keeps none, or when neither is set.
std::optional<std::filesystem::path> IndexFileOf(const Settings& settings);

// What no single key can tell, as a session sees it: the system directory exists and holds
// no blank, and so on; each line names where the value came from. None: a session can start.
std::vector<SettingProblem> SettingsProblems(const Settings& settings);
// Throws ConfigError naming every problem of SettingsProblems.
void CheckSettings(const Settings& settings);
// `more` without the problems of a key that `named` has named already (or a key under it).
std::vector<SettingProblem> NotNamedYet(const std::vector<SettingProblem>& named,
                                        std::vector<SettingProblem> more);

// What no single key can tell of [mailers], as `doorhost srif` and `doorhost check` both see
// it: the areas opened to mailers are areas, with directories, and daily limits have a
// ledger. None: usable.
std::vector<SettingProblem> MailerProblems(const Settings& settings);
// [magic] names whose file is not there to send: a caller would get nothing for them.
std::vector<SettingProblem> MagicProblems(const Settings& settings);

}  // namespace doorhost
