#include "host/config/setting_table.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>

#include "host/base/escaped_text.h"
#include "host/config/settings.h"
#include "host/transfers/transfer_protocol.h"

namespace doorhost {
namespace {

using Type = Setting::Type;
using Value = Setting::Value;

constexpr std::int64_t Unbounded = std::numeric_limits<std::int64_t>::max();

std::int64_t Whole(const Value& v) {
    return std::get<std::int64_t>(v);
}
const std::string& Text(const Value& v) {
    return std::get<std::string>(v);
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

// --socket-fd and --connect imply a socket, unless --connection says otherwise.
void ImplySocket(Settings& s) {
    if (!s.fromOption.contains("connection"))
        s.connection = ConnectionKind::Socket;
}

std::vector<std::string> ConnectionChoices() {
    std::vector<std::string> names = RowNames(ConnectionRows());
    names.insert(names.begin(), std::string(AutoConnectionName));
    return names;
}

std::vector<Setting> Declare() {
    return {
        {"node",
         "--node",
         Type::Whole,
         1,
         999,
         {},
         "node number",
         [](Settings& s, const Value& v, Origin) {
             s.node = static_cast<int>(Whole(v));
             s.nodeGiven = true;
         }},
        {"user",
         "--user",
         Type::Text,
         0,
         0,
         {},
         "the caller's name",
         [](Settings& s, const Value& v, Origin) { s.user = Text(v); }},
        {"system_dir",
         "--system-dir",
         Type::Path,
         0,
         0,
         {},
         "the system directory",
         [](Settings& s, const Value& v, Origin origin) {
             s.systemDir = Text(v);
             if (origin == Origin::Option)
                 s.fromOption["system_dir"] = "--system-dir";
         }},
        {"download_dir",
         "--download-dir",
         Type::Path,
         0,
         0,
         {},
         "where local downloads are copied",
         [](Settings& s, const Value& v, Origin) { s.downloadDir = Text(v); }},
        {"charset",
         "--charset",
         Type::Choice,
         0,
         0,
         {"cp437", "utf8"},
         "the caller's character set",
         [](Settings& s, const Value& v, Origin) {
             s.charset = Text(v) == "utf8" ? Charset::Utf8 : Charset::Cp437;
         }},
        {"plain",
         "--plain",
         Type::Flag,
         0,
         0,
         {},
         "the caller takes no ANSI colours",
         [](Settings& s, const Value& v, Origin) { s.plain = std::get<bool>(v); }},
        {"connection", "--connection", Type::Choice, 0, 0, ConnectionChoices(),
         RowsHelp(ConnectionRows()) +
             "; auto, the default: console when standard input is a terminal and no drop file is "
             "given, else stdio",
         [](Settings& s, const Value& v, Origin origin) {
             s.connection = FindConnectionKind(Text(v));
             if (origin == Origin::Option)
                 s.fromOption["connection"] = "--connection " + Text(v);
         }},
        {"",
         "--socket-fd",
         Type::Whole,
         0,
         std::numeric_limits<int>::max(),
         {},
         "the telnet socket's descriptor, inherited from the BBS (implies --connection socket)",
         [](Settings& s, const Value& v, Origin) {
             s.socketFd = static_cast<int>(Whole(v));
             s.socketFrom.clear();
             ImplySocket(s);
         }},
        {"",
         "--connect",
         Type::Text,
         0,
         0,
         {},
         "HOST:PORT of a BBS that listens for its door: doorhost connects to it (implies "
         "--connection socket)",
         [](Settings& s, const Value& v, Origin) {
             // A socket of no file's is --socket-fd's.
             if (s.socketFd >= 0 && s.socketFrom.empty())
                 throw ConfigError("--connect " + Text(v) +
                                   ": the socket is the one connected or the one inherited "
                                   "(--socket-fd), not both");
             ParseConnect(Text(v), s);
             s.socketFd = -1;  // a drop file's socket is not the caller's then
             s.socketFrom.clear();
             ImplySocket(s);
         }},
        {"bbs", "--bbs", Type::Choice, 0, 0, RowNames(BbsRows()),
         "the BBS that runs the door, which sets how its line is spoken: " + RowsHelp(BbsRows()) +
             "; default plain",
         [](Settings& s, const Value& v, Origin) { s.bbs = FindBbsProfile(Text(v)); }},
        {"telnet",
         "--telnet",
         Type::OnOff,
         0,
         0,
         {},
         "on: the socket speaks telnet; off: a raw link that carries the bytes as they are (a "
         "WebSocket gateway, a BBS that relays its own telnet); default: the --bbs profile's",
         [](Settings& s, const Value& v, Origin) { s.telnet = std::get<bool>(v); }},
        {"double_ff",
         "--double-ff",
         Type::OnOff,
         0,
         0,
         {},
         "on: a raw line's 0xFF goes to the caller doubled, for a BBS that relays the door's "
         "line to its telnet as it is; default: the --bbs profile's",
         [](Settings& s, const Value& v, Origin) { s.doubleFf = std::get<bool>(v); }},
        {"binary",
         "--binary",
         Type::OnOff,
         0,
         0,
         {},
         "off: the BBS translates the door's output, and no transfer runs (the caller is told "
         "why); default: the --bbs profile's",
         [](Settings& s, const Value& v, Origin) { s.binary = std::get<bool>(v); }},
        {"escape_controls",
         "--escape-controls",
         Type::OnOff,
         0,
         0,
         {},
         "on: sz and rz escape every control character (-e), for a line that changes one; "
         "default: the --bbs profile's",
         [](Settings& s, const Value& v, Origin) { s.escapeControls = std::get<bool>(v); }},
        {"drop_file",
         "--drop-file",
         Type::Path,
         0,
         0,
         {},
         "the BBS's drop file: DOOR32.SYS, DOOR.SYS or DORINFOn.DEF (options override what it "
         "says)",
         [](Settings& s, const Value& v, Origin) { s.dropFile = Text(v); }},
        // An option's size wins over a pty's window; the file's gives way to it.
        {"rows",
         "--rows",
         Type::Whole,
         10,
         255,
         {},
         "screen rows of a stdio caller",
         [](Settings& s, const Value& v, Origin origin) {
             s.rows = static_cast<int>(Whole(v));
             s.rowsGiven = s.rowsGiven || origin == Origin::Option;
         }},
        {"columns",
         "--columns",
         Type::Whole,
         40,
         255,
         {},
         "screen columns of a stdio caller",
         [](Settings& s, const Value& v, Origin origin) {
             s.columns = static_cast<int>(Whole(v));
             s.columnsGiven = s.columnsGiven || origin == Origin::Option;
         }},
        {"idle_timeout",
         "--idle-timeout",
         Type::Whole,
         0,
         24 * 3600,
         {},
         "seconds without a key before the session ends (0: never)",
         [](Settings& s, const Value& v, Origin) {
             s.idleTimeout = std::chrono::seconds(Whole(v));
         }},
        {"time_limit",
         "--time-limit",
         Type::Whole,
         0,
         24 * 60,
         {},
         "the caller's minutes (0: none)",
         [](Settings& s, const Value& v, Origin) { s.timeLimit = std::chrono::minutes(Whole(v)); }},
        {"line_speed",
         "--line-speed",
         Type::Whole,
         0,
         1000L * 1000 * 1000,
         {},
         "bits per second of the caller's line, to tell what a batch can send in his time (0: "
         "unknown)",
         [](Settings& s, const Value& v, Origin) {
             s.lineSpeed = static_cast<std::uint32_t>(Whole(v));
         }},
        {"summary_pause",
         "--summary-pause",
         Type::Number,
         0,
         60,
         {},
         "seconds a transfer summary stays before the door goes on",
         [](Settings& s, const Value& v, Origin) { s.summaryPause = std::get<double>(v); }},
        {"keep_unsent",
         "--keep-unsent",
         Type::OnOff,
         0,
         0,
         {},
         "on (the default): what a cut batch left unsent is offered at the caller's next call, "
         "where D with no new request sends it; off: not kept",
         [](Settings& s, const Value& v, Origin) { s.keepUnsent = std::get<bool>(v); }},
        {"resume",
         "--resume",
         Type::OnOff,
         0,
         0,
         {},
         "on (the default): a ZMODEM file the caller's program holds part of goes on from "
         "there; off: sent whole, his program keeps or replaces a file of that name",
         [](Settings& s, const Value& v, Origin) { s.resume = std::get<bool>(v); }},
        {"transfer", "--transfer", Type::Choice, 0, 0, RowNames(TransferRows()),
         RowsHelp(TransferRows()),
         [](Settings& s, const Value& v, Origin origin) {
             s.transfer = FindTransferKind(Text(v));
             if (origin == Origin::Option)
                 s.fromOption["transfer"] = "--transfer " + Text(v);
         }},
        {"log.file",
         "--log-file",
         Type::Path,
         0,
         0,
         {},
         "the node log",
         [](Settings& s, const Value& v, Origin) { s.logFile = Text(v); }},
        {"ledger",
         "--ledger",
         Type::Path,
         0,
         0,
         {},
         "the download ledger (SQLite; default filereq.db in the system directory)",
         [](Settings& s, const Value& v, Origin) {
             s.ledgerFile = Text(v);
             s.noLedger = false;
         }},
        // The file's `ledger = false`.
        {"",
         "--no-ledger",
         Type::Flag,
         0,
         0,
         {},
         "keep no download ledger (daily limits cannot be counted then)",
         [](Settings& s, const Value& v, Origin origin) {
             s.noLedger = std::get<bool>(v);
             if (s.noLedger)
                 s.ledgerFile.clear();
             if (origin == Origin::Option)
                 s.fromOption["ledger"] = "--no-ledger";
         }},
        {"index",
         "--index",
         Type::Path,
         0,
         0,
         {},
         "the index of the areas' names (SQLite; default filereq-index.db in the system directory)",
         [](Settings& s, const Value& v, Origin) {
             s.indexFile = Text(v);
             s.noIndex = false;
         }},
        // The file's `index = false`.
        {"",
         "--no-index",
         Type::Flag,
         0,
         0,
         {},
         "keep no index of the areas: each batch lists their directories",
         [](Settings& s, const Value& v, Origin origin) {
             s.noIndex = std::get<bool>(v);
             if (s.noIndex)
                 s.indexFile.clear();
             if (origin == Origin::Option)
                 s.fromOption["index"] = "--no-index";
         }},
        {"log.level",
         "--log-level",
         Type::Choice,
         0,
         0,
         {"error", "warning", "info", "debug"},
         "error, warning, info or debug",
         [](Settings& s, const Value& v, Origin) { ParseLogLevel(Text(v), s.logLevel); }},
        // The file's drives are a table of their own ([drives]).
        {"",
         "--drive",
         Type::Each,
         0,
         0,
         {},
         "a drive for the door's paths: C=DIR (repeat it for more drives)",
         [](Settings& s, const Value& v, Origin) {
             const std::string& d = Text(v);
             if (d.size() < 3 || d[1] != '=' || !std::isalpha(static_cast<unsigned char>(d[0])))
                 throw ConfigError("--drive " + QuotedValue(d) +
                                   ": expected a letter, '=' and a directory");
             char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(d[0])));
             s.drives[letter] = d.substr(2);
             s.fromOption[std::string("drives.") + letter] = "--drive " + d;
         }},

        // The file's alone.
        {"limits.files",
         "",
         Type::Whole,
         1,
         10000,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.limits.files = static_cast<std::uint32_t>(Whole(v));
         }},
        {"limits.bytes",
         "",
         Type::Whole,
         1,
         Unbounded,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.limits.bytes = static_cast<std::uint64_t>(Whole(v));
         }},
        {"limits.upload_bytes",
         "",
         Type::Whole,
         1,
         1 << 30,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.limits.uploadBytes = static_cast<std::uint64_t>(Whole(v));
         }},
        {"limits.matches_per_line",
         "",
         Type::Whole,
         1,
         10000,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.limits.matchesPerLine = static_cast<std::uint32_t>(Whole(v));
         }},
        {"limits.daily_files",
         "",
         Type::Whole,
         0,
         1000000,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.limits.dailyFiles = static_cast<std::uint64_t>(Whole(v));
         }},
        {"limits.daily_bytes",
         "",
         Type::Whole,
         0,
         Unbounded,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.limits.dailyBytes = static_cast<std::uint64_t>(Whole(v));
         }},
        {"limits.request_lines",
         "",
         Type::Whole,
         1,
         100000,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.limits.requestLines = static_cast<std::uint32_t>(Whole(v));
         }},
        {"descriptions_from", "--descriptions-from", Type::List, 0, 0, DescriptionSourceNames(),
         "where the areas' descriptions come from, the first that describes a file winning: "
         "files.bbs,descript.ion,file_id.diz (its archive's own) or some of them",
         [](Settings& s, const Value& v, Origin origin) {
             try {
                 s.descriptionsFrom = ParseDescriptionSources(Text(v));
             } catch (const ConfigError& e) {
                 if (origin == Origin::Option)
                     throw ConfigError("--descriptions-from " + QuotedValue(Text(v)) + ": " +
                                       e.what());
                 throw;
             }
             for (FileArea& area : s.areas)
                 if (!area.ownDescriptionsFrom)
                     area.descriptionsFrom = s.descriptionsFrom;
         }},
        {"limits.wrong_passwords",
         "",
         Type::Whole,
         0,
         1000,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.limits.wrongPasswords = static_cast<std::uint32_t>(Whole(v));
         }},
        {"limits.wrong_passwords_per_day",
         "",
         Type::Whole,
         0,
         1000000,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.limits.wrongPasswordsPerDay = static_cast<std::uint32_t>(Whole(v));
         }},
        {"lists.allfiles",
         "",
         Type::Path,
         0,
         0,
         {},
         "",
         [](Settings& s, const Value& v, Origin) { s.lists.allFiles = Text(v); }},
        {"lists.newfiles",
         "",
         Type::Path,
         0,
         0,
         {},
         "",
         [](Settings& s, const Value& v, Origin) { s.lists.newFiles = Text(v); }},
        {"lists.bbs_name",
         "",
         Type::Text,
         0,
         0,
         {},
         "",
         [](Settings& s, const Value& v, Origin) { s.lists.bbsName = Text(v); }},
        {"lists.new_days",
         "",
         Type::Whole,
         1,
         3650,
         {},
         "",
         [](Settings& s, const Value& v, Origin) { s.lists.newDays = static_cast<int>(Whole(v)); }},
        {"mailers.files",
         "",
         Type::Whole,
         1,
         10000,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.mailers.files = static_cast<std::uint32_t>(Whole(v));
         }},
        {"mailers.bytes",
         "",
         Type::Whole,
         1,
         Unbounded,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.mailers.bytes = static_cast<std::uint64_t>(Whole(v));
         }},
        {"mailers.files_per_day",
         "",
         Type::Whole,
         0,
         1000000,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.mailers.filesPerDay = static_cast<std::uint32_t>(Whole(v));
         }},
        {"mailers.bytes_per_day",
         "",
         Type::Whole,
         0,
         Unbounded,
         {},
         "",
         [](Settings& s, const Value& v, Origin) {
             s.mailers.bytesPerDay = static_cast<std::uint64_t>(Whole(v));
         }},
        {"mailers.unlisted",
         "",
         Type::Flag,
         0,
         0,
         {},
         "",
         [](Settings& s, const Value& v, Origin) { s.mailers.unlisted = std::get<bool>(v); }},
        {"mailers.unprotected",
         "",
         Type::Flag,
         0,
         0,
         {},
         "",
         [](Settings& s, const Value& v, Origin) { s.mailers.unprotected = std::get<bool>(v); }},
        {"web.url",
         "",
         Type::Text,
         0,
         0,
         {},
         "where callers reach doorhost web, shown with a batch (https://bbs.example/filereq); "
         "unset: no links",
         [](Settings& s, const Value& v, Origin) { s.web.url = Text(v); }},
        {"web.listen",
         "",
         Type::Text,
         0,
         0,
         {},
         "the address it listens on (default 127.0.0.1)",
         [](Settings& s, const Value& v, Origin) { s.web.listen = Text(v); }},
        {"web.port",
         "",
         Type::Whole,
         0,
         65535,
         {},
         "the port (default 8080; 0: any free one)",
         [](Settings& s, const Value& v, Origin) {
             s.web.port = static_cast<std::uint16_t>(Whole(v));
         }},
        {"web.link_hours",
         "",
         Type::Whole,
         1,
         24 * 30,
         {},
         "hours a batch link lasts (default 24)",
         [](Settings& s, const Value& v, Origin) { s.web.linkHours = static_cast<int>(Whole(v)); }},
        {"web.link_uses",
         "",
         Type::Whole,
         1,
         1000,
         {},
         "downloads a batch link allows (default 3)",
         [](Settings& s, const Value& v, Origin) { s.web.linkUses = static_cast<int>(Whole(v)); }},
        {"web.report_password",
         "",
         Type::Text,
         0,
         0,
         {},
         "the hash of the report's password (doorhost web --hash-password); unset: the report to "
         "127.0.0.1 only",
         [](Settings& s, const Value& v, Origin) { s.web.reportPassword = Text(v); }},
        {"web.user",
         "",
         Type::Text,
         0,
         0,
         {},
         "started as root, the user it runs as",
         [](Settings& s, const Value& v, Origin) { s.web.user = Text(v); }},
        {"web.requests_per_minute",
         "",
         Type::Whole,
         1,
         1000000,
         {},
         "requests one address may make a minute (default 120)",
         [](Settings& s, const Value& v, Origin) {
             s.web.requestsPerMinute = static_cast<int>(Whole(v));
         }},
        {"web.connections",
         "",
         Type::Whole,
         1,
         10000,
         {},
         "connections at once (default 256)",
         [](Settings& s, const Value& v, Origin) {
             s.web.connections = static_cast<int>(Whole(v));
         }},
        {"web.connections_per_address",
         "",
         Type::Whole,
         1,
         10000,
         {},
         "connections at once from one address (default 32)",
         [](Settings& s, const Value& v, Origin) {
             s.web.connectionsPerAddress = static_cast<int>(Whole(v));
         }},
    };
}

// Each protocol's programs: "zmodem.sz" names the program zmodem runs in place of sz.
void DeclarePrograms(std::vector<Setting>& table) {
    static std::deque<std::string> keys;
    for (const Protocol& protocol : Protocols()) {
        std::string name(protocol.name);
        keys.push_back(name + "." + std::string(protocol.sendProgram));
        table.push_back(
            {keys.back(),
             "",
             Type::Text,
             0,
             0,
             {},
             "",
             [name](Settings& s, const Value& v, Origin) { s.programs[name].send = Text(v); }});
        keys.push_back(name + "." + std::string(protocol.receiveProgram));
        table.push_back(
            {keys.back(),
             "",
             Type::Text,
             0,
             0,
             {},
             "",
             [name](Settings& s, const Value& v, Origin) { s.programs[name].receive = Text(v); }});
    }
}

}  // namespace

std::span<const Setting> SettingTable() {
    static const std::vector<Setting> table = [] {
        std::vector<Setting> declared = Declare();
        DeclarePrograms(declared);
        return declared;
    }();
    return table;
}

const Setting* FindSettingKey(std::string_view key) {
    if (key.empty())
        return nullptr;
    for (const Setting& setting : SettingTable())
        if (setting.key == key)
            return &setting;
    return nullptr;
}

bool IsSettingSection(std::string_view key) {
    return std::any_of(SettingTable().begin(), SettingTable().end(), [&](const Setting& s) {
        return s.key.size() > key.size() && s.key.starts_with(key) && s.key[key.size()] == '.';
    });
}

}  // namespace doorhost
