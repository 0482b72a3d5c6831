#include "host/config/command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <memory>
#include <ostream>

#include "host/config/drop_file.h"
#include "host/base/escaped_text.h"
#include "host/node/exit_status.h"
#include "host/node/node_log.h"
#include "host/config/refusal.h"
#include "host/config/module_name.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

// CLI11's Range lets NaN through (no comparison holds), and the value becomes an integer later.
const CLI::Validator Finite(
    [](std::string& text) {
        double v = 0;
        if (CLI::detail::lexical_cast(text, v) && !std::isfinite(v))
            return std::string("Value ") + text + " is not a finite number";
        return std::string();
    },
    "FINITE");

// A refusal that a BBS's drop file came with may be read by the caller.
bool NamesADropFile(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--drop-file" || a.starts_with("--drop-file="))
            return true;
    }
    return false;
}

// HOST:PORT, an IPv6 address in brackets: [::1]:2323.
void ParseConnect(const std::string& text, Settings& settings) {
    auto bad = [&] {
        return ConfigError("--connect " + text +
                           ": expected HOST:PORT (a port 1..65535; an IPv6 address in brackets)");
    };
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw bad();
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            throw bad();
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of(":[]") != std::string::npos) {
        throw bad();
    }
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        throw bad();
    int number = std::stoi(port);
    if (number < 1 || number > 65535)
        throw bad();
    settings.connectHost = host;
    settings.connectPort = static_cast<std::uint16_t>(number);
}

// doorhost's own file, where an installed module is looked for.
fs::path OwnExecutable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw ConfigError("/proc/self/exe: " + ec.message() +
                          ": an installed module is looked for beside doorhost, which cannot "
                          "tell where it is: give the module's path");
    return self;
}

}  // namespace

int ParseCommandLine(int argc, const char* const* argv, Settings& settings, std::ostream& out,
                     std::ostream& err) {
    CLI::App app{"Loads a door module image and runs it for one caller on one node.", "doorhost"};
    app.footer(std::string("\nExample:\n  doorhost --config demo/doorhost.toml build/filereq.so "
                           "/A=C:\\LISTS\\ALLFILES.TXT\n\n"
                           "doorhost lists --config FILE writes the file lists of its [lists] "
                           "(see doorhost lists --help).\n"
                           "A mailer's file request (SRIF): doorhost srif --help\n"
                           "The sysop's report of the download ledger: doorhost report --help\n"
                           "What a session would find of a configuration: doorhost check --help\n"
                           "\n") +
               ExitStatusHelp);
    app.set_version_flag("--version", DoorhostVersion);
    app.positionals_at_end();
    bool callerMaySee = NamesADropFile(argc, argv);
    app.failure_message([callerMaySee](const CLI::App* a, const CLI::Error& e) {
        std::string line = CutLongWords(CLI::FailureMessage::simple(a, e));
        return callerMaySee ? WithoutPaths(line) : line;
    });

    fs::path config;
    int node = 0;
    std::string user;
    fs::path systemDir, downloadDir, logFile, ledgerFile;
    std::string charset, connection, logLevel;
    int rows = 0, columns = 0, idle = -1, limit = -1;
    double pause = -1;
    std::uint32_t lineSpeed = 0;
    std::vector<std::string> drives;

    app.add_option("--config", config, "configuration file (TOML)")->check(CLI::ExistingFile);
    auto* nodeOpt = app.add_option("--node", node, "node number")->check(CLI::Range(1, 999));
    auto* userOpt = app.add_option("--user", user, "the caller's name");
    auto* systemOpt = app.add_option("--system-dir", systemDir, "the system directory");
    auto* downloadOpt =
        app.add_option("--download-dir", downloadDir, "where local downloads are copied");
    auto* charsetOpt = app.add_option("--charset", charset, "the caller's character set")
                           ->check(CLI::IsMember({"cp437", "utf8"}));
    bool plain = false;
    auto* plainOpt = app.add_flag("--plain", plain, "the caller takes no ANSI colours");
    auto* connectionOpt =
        app.add_option("--connection", connection,
                       "console (this terminal, raw mode), stdio (pipes or a pty from a BBS) or "
                       "socket (a socket from the BBS, see --socket-fd, --connect and --telnet); "
                       "default: console when standard input is a terminal and no drop file is "
                       "given")
            ->check(CLI::IsMember({"auto", "console", "stdio", "socket"}));
    int socketFd = -1;
    auto* socketOpt =
        app.add_option("--socket-fd", socketFd,
                       "the telnet socket's descriptor, inherited from the BBS (implies "
                       "--connection socket)")
            ->check(CLI::NonNegativeNumber);
    std::string connectTo;
    auto* connectOpt =
        app.add_option("--connect", connectTo,
                       "HOST:PORT of a BBS that listens for its door: doorhost connects to it "
                       "(implies --connection socket)");
    std::string telnet;
    auto* telnetOpt =
        app.add_option("--telnet", telnet,
                       "on: the socket speaks telnet (the default); off: a raw link that carries "
                       "the bytes as they are (a WebSocket gateway, a BBS that relays its own "
                       "telnet)")
            ->check(CLI::IsMember({"on", "off"}));
    fs::path dropFile;
    auto* dropOpt = app.add_option("--drop-file", dropFile,
                                   "the BBS's drop file: DOOR32.SYS, DOOR.SYS or DORINFOn.DEF "
                                   "(options override what it says)");
    auto* rowsOpt =
        app.add_option("--rows", rows, "screen rows of a stdio caller")->check(CLI::Range(10, 255));
    auto* columnsOpt = app.add_option("--columns", columns, "screen columns of a stdio caller")
                           ->check(CLI::Range(40, 255));
    auto* idleOpt = app.add_option("--idle-timeout", idle,
                                   "seconds without a key before the session ends (0: never)")
                        ->check(CLI::Range(0, 86400));
    auto* limitOpt = app.add_option("--time-limit", limit, "the caller's minutes (0: none)")
                         ->check(CLI::Range(0, 1440));
    auto* speedOpt = app.add_option("--line-speed", lineSpeed,
                                    "bits per second of the caller's line, to tell what a batch "
                                    "can send in his time (0: unknown)")
                         ->check(CLI::Range(0u, 1000u * 1000 * 1000));
    auto* pauseOpt = app.add_option("--summary-pause", pause,
                                    "seconds a transfer summary stays before the door goes on")
                         ->check(Finite & CLI::Range(0.0, 60.0));
    std::string transfer;
    auto* transferOpt =
        app.add_option("--transfer", transfer,
                       "local (copies into the download directory) or zmodem (lrzsz on the "
                       "caller's connection)")
            ->check(CLI::IsMember({"local", "zmodem"}));
    auto* logOpt = app.add_option("--log-file", logFile, "the node log");
    auto* ledgerOpt = app.add_option("--ledger", ledgerFile,
                                     "the download ledger (SQLite; default filereq.db in the "
                                     "system directory)");
    auto* levelOpt = app.add_option("--log-level", logLevel, "error, warning, info or debug")
                         ->check(CLI::IsMember({"error", "warning", "info", "debug"}));
    // One value a use: a vector option would go on to take the module and its arguments.
    auto* driveOpt =
        app.add_option("--drive", drives,
                       "a drive for the door's paths: C=DIR (repeat it for more drives)")
            ->allow_extra_args(false);
    app.add_option("MODULE", settings.module,
                   "the module image: a path, or the name of an installed one (filereq)")
        ->required();
    app.add_option("ARGUMENTS", settings.moduleArguments, "the module's arguments");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e, out, err);
        return status == 0 ? ExitNormal : ExitUsage;
    }

    try {
        if (IsModuleName(settings.module.string()))
            settings.module = InstalledModule(settings.module.string(), OwnExecutable());
        if (!config.empty())
            ApplyConfigFile(config, settings);
        if (*dropOpt)
            settings.dropFile = dropFile;
        callerMaySee = callerMaySee || !settings.dropFile.empty();
        std::optional<DropFile> drop;
        if (!settings.dropFile.empty()) {
            drop = ReadDropFile(settings.dropFile);
            ApplyDropFile(*drop, settings);
        }
        if (*nodeOpt) {
            settings.node = node;
            settings.nodeGiven = true;
        }
        if (drop && drop->format == DropFormat::DorInfo && !drop->node && !settings.nodeGiven)
            throw ConfigError(settings.dropFile.string() +
                              ": the name tells no node (only DORINFO1.DEF to DORINFO9.DEF do): "
                              "give --node N, or node = N in the configuration");
        if (*userOpt)
            settings.user = user;
        if (*systemOpt) {
            settings.systemDir = systemDir;
            settings.fromOption["system_dir"] = "--system-dir";
        }
        if (*downloadOpt)
            settings.downloadDir = downloadDir;
        if (*charsetOpt)
            settings.charset = charset == "utf8" ? Charset::Utf8 : Charset::Cp437;
        if (*plainOpt)
            settings.plain = true;
        if (*socketOpt) {
            settings.socketFd = socketFd;
            settings.socketFrom.clear();
            settings.connection = ConnectionKind::Socket;
        }
        if (*connectOpt) {
            if (*socketOpt)
                throw ConfigError("--connect " + connectTo +
                                  ": the socket is the one connected or the one inherited "
                                  "(--socket-fd), not both");
            ParseConnect(connectTo, settings);
            settings.socketFd = -1;  // a drop file's socket is not the caller's then
            settings.socketFrom.clear();
            settings.connection = ConnectionKind::Socket;
        }
        if (*telnetOpt)
            settings.telnet = telnet == "on";
        if (*connectionOpt) {
            settings.connection = connection == "console"  ? ConnectionKind::Console
                                  : connection == "stdio"  ? ConnectionKind::Stdio
                                  : connection == "socket" ? ConnectionKind::Socket
                                                           : ConnectionKind::Auto;
            settings.fromOption["connection"] = "--connection " + connection;
        }
        if (*rowsOpt) {
            settings.rows = rows;
            settings.rowsGiven = true;
        }
        if (*columnsOpt) {
            settings.columns = columns;
            settings.columnsGiven = true;
        }
        if (*idleOpt)
            settings.idleTimeout = std::chrono::seconds(idle);
        if (*limitOpt)
            settings.timeLimit = std::chrono::minutes(limit);
        if (*speedOpt)
            settings.lineSpeed = lineSpeed;
        if (*pauseOpt)
            settings.summaryPause = pause;
        if (*transferOpt) {
            settings.transfer = transfer;
            settings.fromOption["transfer"] = "--transfer " + transfer;
        }
        if (*logOpt)
            settings.logFile = logFile;
        if (*ledgerOpt)
            settings.ledgerFile = ledgerFile;
        if (*levelOpt)
            ParseLogLevel(logLevel, settings.logLevel);
        if (*driveOpt) {
            for (const std::string& d : drives) {
                if (d.size() < 3 || d[1] != '=' || !std::isalpha(static_cast<unsigned char>(d[0])))
                    throw ConfigError("--drive " + QuotedValue(d) +
                                      ": expected a letter, '=' and a directory");
                char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(d[0])));
                settings.drives[letter] = d.substr(2);
                settings.fromOption[std::string("drives.") + letter] = "--drive " + d;
            }
        }
        CheckSettings(settings);
    } catch (const ConfigError& e) {
        // The log the session would have written, as far as the settings got before the fault.
        std::unique_ptr<NodeLog> log;
        fs::path logPath = *logOpt ? logFile : settings.logFile;
        if (!logPath.empty()) {
            LogLevel level = settings.logLevel;
            if (*levelOpt)
                ParseLogLevel(logLevel, level);
            try {
                log = std::make_unique<NodeLog>(*nodeOpt ? node : settings.node, level, logPath);
            } catch (const std::exception&) {
                // Standard error has the line all the same.
            }
        }
        Refuse(e.what(), callerMaySee, err, log.get());
        return ExitUsage;
    }
    return -1;
}

}  // namespace doorhost
