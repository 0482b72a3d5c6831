#include "host/commands/door_command.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

#include "host/base/write_all.h"
#include "host/commands/subcommands.h"
#include "host/config/command_line.h"
#include "host/config/refusal.h"
#include "host/ledger/sqlite_ledger.h"
#include "host/node/exit_status.h"
#include "host/node/node_lock.h"
#include "host/node/signals.h"
#include "host/session/module_loader.h"
#include "host/session/services.h"
#include "host/session/session.h"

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
        return "is standard " +
               std::string(fd == 1   ? "output"
                           : fd == 2 ? "error"
                                     : "input") +
               ", not a socket of the caller's";
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "is not open";
    if (!S_ISSOCK(st.st_mode))
        return "is not a socket";
    return {};
}

// Nothing of the door runs: the status to exit with, the line already written.
struct NotStarted {
    int status;
};

// The run's steps, in order; each ends the run with NotStarted when it cannot be taken.
class DoorRun {
  public:
    DoorRun(const Settings& settings, std::ostream& err)
        : settings_(settings),
          err_(err),
          // A BBS started the door: what goes to standard error may reach the caller's screen.
          callerMaySee_(!settings.dropFile.empty()) {}

    int run() {
        try {
            checkSocket();
            checkArguments();
            openLog();
            lockNode();
            loadImage();
            openConnection();
            makeTransfer();
            startSession();
        } catch (const NotStarted& e) {
            return e.status;
        }
        fillHostVariables();
        return runModule();
    }

  private:
    [[noreturn]] void refuse(const std::string& why, int status, NodeLog* log) {
        Refuse(why, callerMaySee_, err_, log);
        throw NotStarted{status};
    }

    // Before doorhost opens a file of its own, which could take the number of a handle that
    // the BBS did not leave open.
    void checkSocket() {
        if (settings_.connection && settings_.connection->dropFileCommType != 0 &&
            !settings_.socketFrom.empty())
            unusableSocket_ = UnusableSocket(settings_.socketFd);
    }

    void checkArguments() {
        if (settings_.moduleArguments.size() > MaxModuleArguments)
            refuse("more than " + std::to_string(MaxModuleArguments) + " module arguments",
                   ExitUsage, nullptr);
    }

    void openLog() {
        try {
            log_ = std::make_unique<NodeLog>(settings_.node, settings_.logLevel, settings_.logFile);
        } catch (const std::exception& e) {
            refuse(e.what(), ExitUsage, nullptr);
        }
    }

    void lockNode() {
        nodeLock_ = std::make_unique<NodeLock>(settings_.systemDir, settings_.node);
        if (nodeLock_->result() == NodeLock::Result::Busy)
            tellCallerBusy();
        if (nodeLock_->result() != NodeLock::Result::Held)
            refuse(nodeLock_->why(),
                   nodeLock_->result() == NodeLock::Result::Busy ? ExitNodeBusy : ExitFailed,
                   log_.get());
    }

    // A caller on a socket or on the BBS's stdio sees nothing of standard error: one line on
    // his own before the line closes. The console's sysop reads the refusal itself, and a BBS
    // that doorhost would dial has no caller on it yet.
    void tellCallerBusy() {
        ConnectionKind kind = settings_.connection;
        int line = -1;
        if (kind && kind->socket && settings_.connectHost.empty())
            line = unusableSocket_.empty() ? settings_.socketFd : 1;
        else if ((kind && !kind->terminal && !kind->socket) ||
                 (!kind && !(::isatty(0) && settings_.dropFile.empty())))
            line = 1;
        if (line >= 0)
            WriteAll(line, "\r\nNode " + std::to_string(settings_.node) +
                               " is busy with another caller; please call again later.\r\n");
    }

    void loadImage() {
        try {
            image_ = std::make_unique<ModuleImage>(settings_.module);
        } catch (const BadImage& e) {
            if (!log_->toStandardError())
                log_->error(std::string("refused the module: ") + e.what());
            refuse(e.what(), ExitBadImage, nullptr);
        }
    }

    // The kind asked for, or for auto the console or stdio. A drop file never makes a
    // terminal the console: a BBS may run its doors on the caller's pty and still write
    // "local" (COM0:, comm type 0), and the console's local uploads would open any path he
    // typed. The drop file's socket that cannot carry the caller leaves him on stdio.
    ConnectionKind chooseConnection() {
        ConnectionKind kind = settings_.connection;
        if (!kind)
            return ::isatty(0) && settings_.dropFile.empty() ? ConnectionKind::Console
                                                             : ConnectionKind::Stdio;
        if (kind->dropFileCommType != 0 && !unusableSocket_.empty()) {
            log_->warning(settings_.socketFrom + ": comm handle " +
                          std::to_string(settings_.socketFd) + " " + unusableSocket_ +
                          ": serving the caller on standard input and output (the BBS must "
                          "pass the caller's socket, open across the exec, or write comm type "
                          "0 for a stdio door)");
            return ConnectionKind::Stdio;
        }
        return kind;
    }

    void openConnection() {
        connectionKind_ = chooseConnection();
        try {
            connection_ = connectionKind_->open(settings_);
        } catch (const ConnectFailed& e) {
            refuse(e.what(), ExitFailed, log_.get());
        } catch (const ConnectionLost& e) {
            err_ << "doorhost: the caller hung up before the door began: "
                 << (callerMaySee_ ? WithoutPaths(e.what()) : e.what()) << "\n";
            if (!log_->toStandardError())
                log_->info(std::string("hang-up before the door began: ") + e.what());
            throw NotStarted{ExitHangUp};
        } catch (const std::exception& e) {
            refuse(e.what(), ExitUsage, log_.get());
        }
        connectionName_ = connection_->kind();
        peer_ = connection_->peer();
    }

    bool console() const { return connectionKind_->terminal; }

    // The local transfer serves the sysop at this machine; a caller elsewhere gets nothing
    // from a copy into the sysop's directory.
    void makeTransfer() {
        TransferKind kind = settings_.transfer ? settings_.transfer
                            : console()        ? TransferKind::Local
                                               : TransferKind::Lrzsz;
        transfer_ = kind->make(settings_, *connection_, connectionKind_);
    }

    void startSession() {
        terminal_.ansi = !settings_.plain;
        terminal_.charset = settings_.charset ? *settings_.charset
                            : console()       ? ConsoleCharset()
                                              : Charset::Cp437;
        // Shared by every node, and opened when first needed; one that cannot be opened is one
        // line then, and the session goes on (without downloads when daily limits are set).
        // Waiting for another node's lock is a wait like any other: a hang-up or a signal ends
        // it, and the session's next look at the line ends the node; the log is written as at
        // any wait.
        SqliteLedger::Options ledgerOptions;
        ledgerOptions.giveUp = [this] {
            if (session_ != nullptr)
                return session_->waitGivenUp();
            log_->flush();
            return PendingSignal() != 0;
        };
        if (std::optional<fs::path> ledgerFile = LedgerFileOf(settings_))
            ledger_ = std::make_unique<SqliteLedger>(
                *ledgerFile, [this](const std::string& line) { log_->error(line); },
                std::move(ledgerOptions));
        Settings sessionSettings = settings_;
        if (const char* dszLog = std::getenv("DSZLOG"); dszLog != nullptr && *dszLog != '\0')
            sessionSettings.dszLog = dszLog;
        try {
            session_ =
                std::make_unique<Session>(sessionSettings, std::move(connection_),
                                          std::move(transfer_), terminal_, *log_, ledger_.get());
        } catch (const std::bad_alloc&) {
            err_ << "doorhost: out of memory\n";
            if (!log_->toStandardError())
                log_->error("out of memory before the door began");
            throw NotStarted{ExitFailed};
        } catch (const std::exception& e) {
            refuse(e.what(), ExitFailed, log_.get());
        }
        // A caller elsewhere: his terminal is asked, before the door's first byte.
        const char* charset = terminal_.charset == Charset::Utf8 ? "UTF-8" : "CP437";
        if (settings_.charset)
            log_->debug(std::string("charset ") + charset +
                        ": as the configuration's charset or --charset says");
        else if (console())
            log_->debug(std::string("charset ") + charset + ": the console's locale");
        else
            session_->findCharset();
    }

    // What the door reads of the host: the caller's record, an empty record table, the node
    // and the system directory.
    void fillHostVariables() {
        ScreenSize size = session_->screenSize();
        userRecord_.assign(UserRecordSize, 0);
        Put16(userRecord_, UserRecordScreenLength, static_cast<std::uint16_t>(size.rows));
        Put16(userRecord_, UserRecordTerminalFlags, terminal_.ansi ? AnsiTerminalFlag : 0);
        static const std::uint8_t emptyRecords[HostRecordSize] = {};
        systemPath_ = SystemPathOf(settings_.systemDir);

        ModuleHeaderLayout& header = image_->header();
        HostVars& vars = *header.hostVars;
        vars = HostVars{};
        vars.CurrentUser = userRecord_.data();
        vars.recordTable = emptyRecords;
        vars.recordCount = 0;
        vars.NodeNumber = static_cast<std::int16_t>(settings_.node);
        vars.SystemPath = systemPath_.c_str();
        vars.biosKeyboardFlags = 0;
        vars.biosScreenRowsMinusOne = static_cast<std::uint8_t>(size.rows - 1);
        FillServiceTable(header.serviceTable);
        header.signature = HostSignatureWord;
    }

    // The door upper-cases its arguments in place. The first is a name whose second letter
    // is no option letter.
    void makeArguments() {
        arguments_.emplace_back(std::vector<char>{'d', 'o', 'o', 'r', 'h', 'o', 's', 't', '\0'});
        for (const std::string& a : settings_.moduleArguments)
            arguments_.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
        for (auto& a : arguments_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
    }

    int runModule() {
        makeArguments();
        ScreenSize size = session_->screenSize();
        log_->info("session starts: " + settings_.user + ", " +
                   std::string(session_->terminal().ansi ? "ANSI" : "plain") + ", " +
                   (session_->terminal().charset == Charset::Utf8 ? "UTF-8" : "CP437") + ", " +
                   connectionName_ + " " + std::to_string(size.columns) + "x" +
                   std::to_string(size.rows) + (peer_.empty() ? "" : ", from " + peer_) +
                   ", module " + settings_.module.string());
        if (ledger_)
            ledger_->startSession(settings_.user, settings_.node);
        session_->beforeTheDoor();

        ModuleHeaderLayout& header = image_->header();
        header.initEntry();
        std::int16_t result =
            header.mainEntry(static_cast<std::int16_t>(arguments_.size()), argv_.data());
        header.exitEntry();
        session_->finish();
        logHeap();

        int status = result == 0 ? ExitNormal : ExitFailed;
        log_->info(result == 0 ? "session ends: the caller left the door (status 0)"
                               : "session ends: the door returned " + std::to_string(result) +
                                     " (status 1)");
        if (ledger_)
            ledger_->endSession(status, result == 0
                                            ? "the caller left the door"
                                            : "the door returned " + std::to_string(result));
        return status;
    }

    void logHeap() {
        DoorHeap& heap = session_->heap();
        std::string line = "heap: " + std::to_string(heap.blocks()) + " blocks (" +
                           std::to_string(heap.bytes()) + " bytes) still held by the door; peak " +
                           std::to_string(heap.peakBytes()) + " bytes in " +
                           std::to_string(heap.allocations()) + " allocations";
        if (heap.blocks() != 0)
            log_->warning(line);
        else
            log_->debug(line);
    }

    const Settings& settings_;
    std::ostream& err_;
    bool callerMaySee_;
    std::string unusableSocket_;
    // Destroyed in the reverse order: the session before the ledger, the log and the lock.
    std::unique_ptr<NodeLog> log_;
    std::unique_ptr<NodeLock> nodeLock_;
    std::unique_ptr<ModuleImage> image_;
    ConnectionKind connectionKind_;
    std::unique_ptr<Connection> connection_;
    std::string peer_;  // the caller's address on a network connection
    std::string connectionName_;
    std::unique_ptr<Transfer> transfer_;
    CallerTerminal terminal_;
    std::unique_ptr<SqliteLedger> ledger_;
    std::unique_ptr<Session> session_;
    std::vector<std::uint8_t> userRecord_;
    std::string systemPath_;
    std::vector<std::vector<char>> arguments_;
    std::vector<char*> argv_;
};

}  // namespace

int RunDoor(const Settings& settings, std::ostream& err) {
    InstallSignalHandlers();
    return DoorRun(settings, err).run();
}

int RunDoorCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Settings settings;
    int status = ParseCommandLine(argc, argv, SubcommandsHelp(), settings, out, err);
    if (status >= 0)
        return status;
    return RunDoor(settings, err);
}

}  // namespace doorhost
