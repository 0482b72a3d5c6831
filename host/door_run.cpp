#include "host/door_run.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

#include "host/node/exit_status.h"
#include "host/transfers/local_transfer.h"
#include "host/session/module_loader.h"
#include "host/node/node_lock.h"
#include "host/transfers/program_transfer.h"
#include "host/config/refusal.h"
#include "host/session/services.h"
#include "host/session/session.h"
#include "host/node/signals.h"
#include "host/ledger/sqlite_ledger.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

constexpr std::uint16_t AnsiTerminalFlag = 0x0002;
constexpr std::size_t MaxModuleArguments = 255;

Charset ConsoleCharset() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    bool utf8 = codeset != nullptr &&
                (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8 ? Charset::Utf8 : Charset::Cp437;
}

void Put16(std::vector<std::uint8_t>& record, std::size_t offset, std::uint16_t value) {
    std::memcpy(&record[offset], &value, sizeof value);
}

std::string SystemPathOf(const fs::path& dir) {
    std::string path = fs::absolute(dir).lexically_normal().string();
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Why the drop file's socket cannot carry the caller, or empty when it can.
std::string UnusableSocket(int fd) {
    if (fd <= 2)
        return "is standard " + std::string(fd == 1 ? "output" : fd == 2 ? "error" : "input") +
               ", not a socket of the caller's";
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "is not open";
    if (!S_ISSOCK(st.st_mode))
        return "is not a socket";
    return {};
}

// The BBS's socket, or the one doorhost connects to a BBS that listens for its door.
std::unique_ptr<Connection> OpenCallerSocket(const Settings& settings, ScreenSize size) {
    LineKind line = settings.telnet ? LineKind::Telnet : LineKind::Raw;
    if (!settings.connectHost.empty())
        return ConnectSocket(settings.connectHost, settings.connectPort, size, line,
                             !settings.charset);
    return OpenSocket(settings.socketFd, size, line, !settings.charset);
}

}  // namespace

int RunDoor(const Settings& settings, std::ostream& err) {
    InstallSignalHandlers();
    // A BBS started the door: what goes to standard error may reach the caller's screen.
    bool callerMaySee = !settings.dropFile.empty();
    // Before doorhost opens a file of its own, which could take the number of a handle that
    // the BBS did not leave open.
    bool socket = settings.connection == ConnectionKind::Socket;
    std::string unusableSocket;
    if (socket && !settings.socketFrom.empty())
        unusableSocket = UnusableSocket(settings.socketFd);
    if (settings.moduleArguments.size() > MaxModuleArguments) {
        Refuse("more than " + std::to_string(MaxModuleArguments) + " module arguments",
               callerMaySee, err, nullptr);
        return ExitUsage;
    }
    std::unique_ptr<NodeLog> log;
    try {
        log = std::make_unique<NodeLog>(settings.node, settings.logLevel, settings.logFile);
    } catch (const std::exception& e) {
        Refuse(e.what(), callerMaySee, err, nullptr);
        return ExitUsage;
    }

    NodeLock nodeLock(settings.systemDir, settings.node);
    if (nodeLock.result() != NodeLock::Result::Held) {
        Refuse(nodeLock.why(), callerMaySee, err, log.get());
        return nodeLock.result() == NodeLock::Result::Busy ? ExitNodeBusy : ExitFailed;
    }

    std::unique_ptr<ModuleImage> image;
    try {
        image = std::make_unique<ModuleImage>(settings.module);
    } catch (const BadImage& e) {
        if (!log->toStandardError())
            log->error(std::string("refused the module: ") + e.what());
        Refuse(e.what(), callerMaySee, err, nullptr);
        return ExitBadImage;
    }

    // A drop file never makes a terminal the console: a BBS may run its doors on the caller's
    // pty and still write "local" (COM0:, comm type 0), and the console's local uploads would
    // open any path he typed.
    bool console =
        settings.connection == ConnectionKind::Console ||
        (settings.connection == ConnectionKind::Auto && ::isatty(0) && settings.dropFile.empty());
    if (!unusableSocket.empty()) {
        log->warning(settings.socketFrom + ": comm handle " + std::to_string(settings.socketFd) +
                     " " + unusableSocket +
                     ": serving the caller on standard input and output (the BBS must pass the "
                     "caller's socket, open across the exec, or write comm type 0 for a stdio "
                     "door)");
        socket = false;
    }
    std::unique_ptr<Connection> connection;
    try {
        ScreenSize size{settings.rows, settings.columns};
        connection = socket    ? OpenCallerSocket(settings, size)
                     : console ? OpenConsole(0, 1)
                               : OpenStdio(0, 1, size, {settings.rowsGiven, settings.columnsGiven});
    } catch (const ConnectFailed& e) {
        Refuse(e.what(), callerMaySee, err, log.get());
        return ExitFailed;
    } catch (const ConnectionLost& e) {
        err << "doorhost: the caller hung up before the door began: "
            << (callerMaySee ? WithoutPaths(e.what()) : e.what()) << "\n";
        if (!log->toStandardError())
            log->info(std::string("hang-up before the door began: ") + e.what());
        return ExitHangUp;
    } catch (const std::exception& e) {
        Refuse(e.what(), callerMaySee, err, log.get());
        return ExitUsage;
    }
    std::string kind(connection->kind());
    CallerTerminal terminal;
    terminal.ansi = !settings.plain;
    terminal.charset = settings.charset ? *settings.charset
                       : console        ? ConsoleCharset()
                                        : Charset::Cp437;

    std::unique_ptr<Transfer> transfer;
    // The local transfer serves the sysop at this machine; a caller elsewhere gets nothing
    // from a copy into the sysop's directory.
    std::string transferKind = !settings.transfer.empty() ? settings.transfer
                               : console                  ? "local"
                                                          : "zmodem";
    if (transferKind == "zmodem") {
        std::optional<ProgramTransfer::Clock::time_point> deadline;
        if (settings.timeLimit.count() > 0)
            deadline = ProgramTransfer::Clock::now() + settings.timeLimit;
        std::vector<ProgramTransfer::Offer> offers;
        for (const std::string& name : settings.protocols) {
            ProgramTransfer::Programs programs;
            if (name == "zmodem")
                programs = {settings.zmodemSend, settings.zmodemReceive};
            else if (name == "ymodem")
                programs = {settings.ymodemSend, settings.ymodemReceive};
            offers.push_back({FindProtocol(name), programs});
        }
        transfer = std::make_unique<ProgramTransfer>(*connection, std::move(offers), deadline);
    } else {
        transfer = std::make_unique<LocalTransfer>(
            settings.downloadDir,
            console ? LocalTransfer::Uploads::FromConsole : LocalTransfer::Uploads::Refused);
    }

    // Shared by every node; one that cannot be opened is one line here, and the session goes
    // on (without downloads when daily limits are set).
    fs::path ledgerFile =
        !settings.ledgerFile.empty() ? settings.ledgerFile : settings.systemDir / "filereq.db";
    SqliteLedger ledger(ledgerFile, [&log](const std::string& line) { log->error(line); });
    Settings sessionSettings = settings;
    if (const char* dszLog = std::getenv("DSZLOG"); dszLog != nullptr && *dszLog != '\0')
        sessionSettings.dszLog = dszLog;

    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(sessionSettings, std::move(connection),
                                            std::move(transfer), terminal, *log, &ledger);
    } catch (const std::bad_alloc&) {
        err << "doorhost: out of memory\n";
        if (!log->toStandardError())
            log->error("out of memory before the door began");
        return ExitFailed;
    } catch (const std::exception& e) {
        Refuse(e.what(), callerMaySee, err, log.get());
        return ExitFailed;
    }
    // A caller elsewhere: his terminal is asked, before the door's first byte.
    if (!settings.charset && !console)
        session->findCharset();
    ScreenSize size = session->screenSize();

    // What the door reads of the host: the caller's record, an empty record table, the node
    // and the system directory.
    std::vector<std::uint8_t> userRecord(UserRecordSize, 0);
    Put16(userRecord, UserRecordScreenLength, static_cast<std::uint16_t>(size.rows));
    Put16(userRecord, UserRecordTerminalFlags, terminal.ansi ? AnsiTerminalFlag : 0);
    static const std::uint8_t emptyRecords[HostRecordSize] = {};
    std::string systemPath = SystemPathOf(settings.systemDir);

    ModuleHeaderLayout& header = image->header();
    HostVars& vars = *header.hostVars;
    vars = HostVars{};
    vars.CurrentUser = userRecord.data();
    vars.recordTable = emptyRecords;
    vars.recordCount = 0;
    vars.NodeNumber = static_cast<std::int16_t>(settings.node);
    vars.SystemPath = systemPath.c_str();
    vars.biosKeyboardFlags = 0;
    vars.biosScreenRowsMinusOne = static_cast<std::uint8_t>(size.rows - 1);
    FillServiceTable(header.serviceTable);
    header.signature = HostSignatureWord;

    // The door upper-cases its arguments in place. The first is a name whose second letter
    // is no option letter.
    std::vector<std::vector<char>> arguments;
    arguments.emplace_back(std::vector<char>{'d', 'o', 'o', 'r', 'h', 'o', 's', 't', '\0'});
    for (const std::string& a : settings.moduleArguments)
        arguments.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    log->info("session starts: " + settings.user + ", " +
              std::string(session->terminal().ansi ? "ANSI" : "plain") + ", " +
              (session->terminal().charset == Charset::Utf8 ? "UTF-8" : "CP437") + ", " + kind +
              " " + std::to_string(size.columns) + "x" + std::to_string(size.rows) + ", module " +
              settings.module.string());
    ledger.startSession(settings.user, settings.node);

    header.initEntry();
    std::int16_t result =
        header.mainEntry(static_cast<std::int16_t>(arguments.size()), argv.data());
    header.exitEntry();
    session->finish();

    DoorHeap& heap = session->heap();
    std::string heapLine = "heap: " + std::to_string(heap.blocks()) + " blocks (" +
                           std::to_string(heap.bytes()) + " bytes) still held by the door; peak " +
                           std::to_string(heap.peakBytes()) + " bytes in " +
                           std::to_string(heap.allocations()) + " allocations";
    if (heap.blocks() != 0)
        log->warning(heapLine);
    else
        log->debug(heapLine);

    int status = result == 0 ? ExitNormal : ExitFailed;
    log->info(result == 0
                  ? "session ends: the caller left the door (status 0)"
                  : "session ends: the door returned " + std::to_string(result) + " (status 1)");
    ledger.endSession(status, result == 0 ? "the caller left the door"
                                          : "the door returned " + std::to_string(result));
    return status;
}

}  // namespace doorhost
