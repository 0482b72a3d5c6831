#include "host/commands/check_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "host/base/clock.h"
#include "host/base/escaped_text.h"
#include "host/base/text_case.h"
#include "host/config/command_line.h"
#include "host/config/module_name.h"
#include "host/config/settings.h"
#include "host/ledger/sqlite_ledger.h"
#include "host/node/exit_status.h"
#include "host/request/dos_path.h"
#include "host/request/file_areas.h"
#include "host/request/file_descriptions.h"
#include "host/session/module_loader.h"
#include "host/transfers/transfer.h"

extern char** environ;

namespace doorhost {
namespace fs = std::filesystem;
namespace {

// A program's --version that has not ended by then is not waited for.
constexpr std::chrono::seconds VersionWait{5};
constexpr std::size_t ShownVersion = 60;

class Findings {
  public:
    explicit Findings(std::ostream& out) : out_(out) {}
    void ok(const std::string& line) { out_ << "ok: " << line << "\n"; }
    void problem(const std::string& line) {
        out_ << "problem: " << line << "\n";
        ++problems_;
    }
    // Usable, but not all as the sysop wrote it.
    void warning(const std::string& line) { out_ << "warning: " << line << "\n"; }
    int problems() const { return problems_; }

  private:
    std::ostream& out_;
    int problems_ = 0;
};

std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Shown(const fs::path& p) {
    return EscapedText(p.string());
}

// The nearest directory of `file` that is there: what a session must be able to write in to
// make the file and the directories missing before it.
fs::path NearestExisting(const fs::path& file) {
    std::error_code ec;
    fs::path dir = fs::absolute(file, ec).parent_path();
    while (!dir.empty() && !fs::exists(dir, ec) && dir != dir.root_path()) dir = dir.parent_path();
    return dir;
}

// Whether a session could make `file` (and its missing directories), or why not.
std::string CannotMake(const fs::path& file) {
    fs::path dir = NearestExisting(file);
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return Shown(dir) + " is not a directory";
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return Shown(dir) + " is not writable: " + std::strerror(errno);
    return {};
}

// How long ago `then` was, in the largest unit that keeps it a whole number above 1.
std::string Age(std::time_t now, std::time_t then) {
    long long s = now > then ? static_cast<long long>(now - then) : 0;
    if (s < 120)
        return Plural(static_cast<std::size_t>(s), "second", "seconds");
    if (s < 2 * 3600)
        return Plural(static_cast<std::size_t>(s / 60), "minute", "minutes");
    if (s < 2 * 86400)
        return Plural(static_cast<std::size_t>(s / 3600), "hour", "hours");
    return Plural(static_cast<std::size_t>(s / 86400), "day", "days");
}

void CheckSystemDir(const Settings& settings, Findings& found) {
    std::error_code ec;
    const fs::path& dir = settings.systemDir;
    if (dir.empty()) {
        found.problem("system directory: not set (system_dir, or --system-dir)");
    } else if (!fs::is_directory(dir, ec)) {
        found.problem("system directory: " + Shown(dir) + " is not a directory");
    } else if (fs::absolute(dir, ec).native().find_first_of(" \t") != std::string::npos) {
        found.problem("system directory: " + Shown(dir) +
                      ": the path holds a blank, which the door cannot use");
    } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        found.problem("system directory: " + Shown(dir) + " is not writable (the node's lock " +
                      "and working files go there): " + std::strerror(errno));
    } else {
        found.ok("system directory: " + Shown(dir));
    }
}

void CheckDrives(const Settings& settings, Findings& found) {
    if (settings.drives.empty())
        found.ok("drives: none (the door's paths without a drive are the system directory's)");
    for (const auto& [letter, dir] : settings.drives) {
        std::string what = std::string("drive ") + letter + ": ";
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            found.problem(what + Shown(dir) + " is not a directory");
        else if (::access(dir.c_str(), R_OK | X_OK) != 0)
            found.problem(what + Shown(dir) + " cannot be read: " + std::strerror(errno));
        else
            found.ok(what + Shown(dir));
    }
}

void CheckArea(const FileArea& area, Findings& found) {
    std::string what = "area " + EscapedText(area.name) + ": " + Shown(area.dir);
    std::error_code ec;
    if (!fs::is_directory(area.dir, ec)) {
        found.problem(what + " is not a directory");
        return;
    }
    std::vector<std::string> names = ReadDirectory(area.dir, ec);
    if (ec) {
        found.problem(what + " cannot be read: " + ec.message());
        return;
    }
    std::string descriptionsFile = FindDescriptionsFile(names, area.descriptions);
    std::string descriptions, cut;
    bool usable = true;
    if (descriptionsFile.empty()) {
        if (!area.descriptions.empty()) {
            found.problem(what + ": its descriptions file " + EscapedText(area.descriptions) +
                          " is not there");
            usable = false;
        } else if (area.listedOnly) {
            found.problem(what +
                          ": listed_only, and no FILES.BBS or DESCRIPT.ION: nothing is "
                          "offered");
            usable = false;
        }
        descriptions = "no descriptions file";
    } else {
        std::string why;
        std::optional<FileDescriptions> read = ReadDescriptions(area.dir, descriptionsFile, why);
        if (!read) {
            found.problem(what + ": " + EscapedText(descriptionsFile) + " cannot be read: " + why);
            usable = false;
        } else {
            descriptions = EscapedText(descriptionsFile) + " with " +
                           Plural(read->size(), "description", "descriptions");
            if (read->cut().count > 0)
                cut = CutWarning(descriptionsFile, read->cut());
        }
    }
    // Counted by the lookup a session makes: a link out of the area is no file of it.
    FileAreas one({area});
    AreaListings listings(one);
    AreaMatch offered =
        listings.match("*", &one.areas().front(), std::numeric_limits<std::size_t>::max());
    std::size_t files = offered.files.size();
    std::vector<std::string> unreadable;
    for (const auto& [name, why] : offered.refused)
        if (why == Reason::Unreadable)
            unreadable.push_back(EscapedText(name));
    if (!unreadable.empty()) {
        std::string list = unreadable.front();
        for (std::size_t i = 1; i < unreadable.size() && i < 3; ++i) list += ", " + unreadable[i];
        if (unreadable.size() > 3)
            list += ", ...";
        found.problem(what + ": " + Plural(unreadable.size(), "file", "files") +
                      " that doorhost cannot read: " + list);
        usable = false;
    }
    if (usable)
        found.ok(what + ": " + Plural(files, "file", "files") + ", " + descriptions);
    if (!cut.empty())
        found.warning(what + ": " + cut);
}

void CheckList(const char* key, const fs::path& list, std::time_t now, Findings& found) {
    if (list.empty())
        return;
    std::string what = std::string("list ") + key + ": " + Shown(list);
    struct stat st {};
    if (::stat(list.c_str(), &st) != 0) {
        found.problem(what + " is not there (doorhost lists writes it)");
    } else if (!S_ISREG(st.st_mode)) {
        found.problem(what + " is not a regular file");
    } else if (::access(list.c_str(), R_OK) != 0) {
        found.problem(what + " cannot be read: " + std::strerror(errno));
    } else {
        found.ok(what + ", written " + Age(now, st.st_mtime) + " ago");
    }
}

// The door's /A, /N and /E arguments: files it asks the host to send (the door makes each
// /F=PATH, upper-cased).
void CheckDoorPaths(const Settings& settings, Findings& found) {
    DosPathResolver paths(settings.drives, settings.systemDir);
    for (const std::string& argument : settings.moduleArguments) {
        if (argument.size() < 2)
            continue;
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
        if (letter != 'A' && letter != 'N' && letter != 'E')
            continue;
        std::string what = EscapedText(argument);
        if (argument.size() < 4 || argument[2] != '=') {
            found.problem(what + ": expected /" + letter + "=PATH");
            continue;
        }
        std::string dosPath = Uppered(argument.substr(3));
        std::string why;
        std::optional<fs::path> path = paths.resolve(dosPath, why);
        if (path && IdentifyOutgoing(*path, path->filename().string(), why))
            found.ok(what + ": " + Shown(*path));
        else
            found.problem(what + ": " + why);
    }
}

// `program` as a session runs it: a path, or a name on `searchPath`.
std::optional<fs::path> FindProgram(const std::string& program, const std::string& searchPath,
                                    std::string& why) {
    auto executable = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) {
        if (executable(program))
            return fs::path(program);
        why = EscapedText(program) + " is not an executable file";
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string::npos)
            end = searchPath.size();
        std::string dir = searchPath.substr(start, end - start);
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
        if (executable(candidate))
            return candidate;
        start = end + 1;
    }
    why = EscapedText(program) + " is not on PATH";
    return std::nullopt;
}

// The first line that says anything of `program --version`, or empty.
std::string VersionOf(const fs::path& program) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    std::string path = program.string();
    std::string flag = "--version";
    char* argv[] = {path.data(), flag.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string output;
    if (spawned == 0) {
        SteadyTime deadline = Now() + VersionWait;
        char buffer[512];
        while (output.size() < 4096) {
            std::chrono::milliseconds left = Until(deadline);
            pollfd p{pipe[0], POLLIN, 0};
            if (left.count() <= 0 || Poll(&p, 1, left) <= 0)
                break;
            ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pipe[0]);
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(at, end - at);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) {
            if (line.size() > ShownVersion)
                line = line.substr(0, ShownVersion) + "...";
            return EscapedText(line);
        }
        at = end + 1;
    }
    return {};
}

void CheckTransfer(const Settings& settings, const std::string& searchPath, Findings& found) {
    if (settings.transfer && settings.transfer->copies) {
        found.ok("transfer: " + std::string(settings.transfer.name()) + ", into " +
                 Shown(settings.downloadDir));
        return;
    }
    for (const std::string& protocol : settings.protocols) {
        std::vector<std::string> programs;
        if (auto own = settings.programs.find(protocol); own != settings.programs.end())
            programs = {own->second.send, own->second.receive};
        for (const std::string& program : programs) {
            std::string what = protocol + " " + EscapedText(program) + ": ";
            std::string why;
            std::optional<fs::path> path = FindProgram(program, searchPath, why);
            if (!path) {
                found.problem(what + why);
                continue;
            }
            std::string version = VersionOf(*path);
            found.ok(what + Shown(*path) + ", " +
                     (version.empty() ? std::string("no --version") : version));
        }
    }
}

void CheckLedger(const Settings& settings, Findings& found) {
    if (settings.noLedger) {
        found.ok("ledger: none is kept (ledger = false)");
        return;
    }
    fs::path file =
        !settings.ledgerFile.empty() ? settings.ledgerFile : settings.systemDir / "filereq.db";
    std::string what = "ledger: " + Shown(file);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        std::string why = CannotMake(file);
        if (why.empty())
            found.ok(what + ", not there yet: the first session makes it");
        else
            found.problem(what + " cannot be made: " + why);
        return;
    }
    if (::access(file.c_str(), R_OK | W_OK) != 0) {
        found.problem(what + " cannot be written: " + std::strerror(errno));
        return;
    }
    try {
        // Read only: the check changes nothing, not even the schema a session would migrate.
        int version = InspectLedgerDatabase(file);
        found.ok(what + ", opened" +
                 (version < SqliteLedger::SchemaVersion
                      ? " (schema version " + std::to_string(version) +
                            "; the first session brings it to " +
                            std::to_string(SqliteLedger::SchemaVersion) + ")"
                      : std::string()));
    } catch (const SqliteError& e) {
        found.problem(what + ": " + e.what());
    }
}

void CheckNodeLog(const Settings& settings, Findings& found) {
    if (settings.logFile.empty()) {
        found.ok("node log: standard error (no [log] file)");
        return;
    }
    std::string what = "node log: " + Shown(settings.logFile);
    std::error_code ec;
    if (!fs::exists(settings.logFile, ec)) {
        std::string why = CannotMake(settings.logFile);
        if (why.empty())
            found.ok(what + ", not there yet: the first session makes it");
        else
            found.problem(what + " cannot be made: " + why);
        return;
    }
    int fd = ::open(settings.logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        found.problem(what + " cannot be written: " + std::strerror(errno));
        return;
    }
    ::close(fd);
    found.ok(what + ", writable");
}

void CheckModule(const Settings& settings, const fs::path& executable, Findings& found) {
    fs::path module = settings.module;
    if (module.empty()) {
        found.ok("module: not named (give MODULE and its arguments to check them too)");
        return;
    }
    if (IsModuleName(module.string()))
        module = InstalledModule(module.string(), executable);
    try {
        ModuleImage image(module);
        found.ok("module: " + Shown(module));
    } catch (const BadImage& e) {
        found.problem(std::string("module: ") + e.what());
    }
}

fs::path OwnExecutable() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

}  // namespace

int RunCheckCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CheckEnvironment environment;
    environment.now = WallNow();
    const char* path = std::getenv("PATH");
    environment.path = path != nullptr ? path : "/usr/bin:/bin";
    environment.executable = OwnExecutable();
    return RunCheckCommand(argc, argv, environment, out, err);
}

int RunCheckCommand(int argc, const char* const* argv, const CheckEnvironment& environment,
                    std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Reads the configuration as a session would and says, one line each, what it "
        "found: the system directory, drives, areas, lists, the door's /A /N /E paths, "
        "the transfer programs, the ledger, the node log and the module. Status 0 when "
        "a session could use it all, 2 with every problem listed.",
        "doorhost check"};
    fs::path config, systemDir, logFile, ledgerFile;
    Settings settings;
    app.add_option("--config", config, "configuration file (TOML)")
        ->required()
        ->check(CLI::ExistingFile);
    auto* systemOpt = app.add_option("--system-dir", systemDir, "the system directory");
    auto* logOpt = app.add_option("--log-file", logFile, "the node log");
    auto* ledgerOpt = app.add_option("--ledger", ledgerFile, "the download ledger");
    app.add_option("MODULE", settings.module,
                   "the module image: a path, or the name of an installed one (filereq)");
    app.add_option("ARGUMENTS", settings.moduleArguments,
                   "the module's arguments, as the BBS gives them (/A=, /N=, /E=)");
    app.positionals_at_end();
    if (std::optional<int> status = ParseOrStatus(app, argc, argv, out, err))
        return *status;

    Findings found(out);
    std::vector<SettingProblem> named;
    try {
        named = ReadConfigFile(config, settings);
    } catch (const ConfigError& e) {
        found.problem(e.what());
        out << "doorhost check: 1 problem\n";
        return ExitUsage;
    }
    if (named.empty())
        found.ok("configuration: " + Shown(config));
    for (const SettingProblem& problem : named) found.problem(problem.line);
    if (*systemOpt) {
        settings.systemDir = systemDir;
        settings.fromOption["system_dir"] = "--system-dir";
    }
    if (*logOpt)
        settings.logFile = logFile;
    if (*ledgerOpt) {
        settings.ledgerFile = ledgerFile;
        settings.noLedger = false;
    }

    // The directories are told of below in words of their own, with what a session needs of
    // them beyond being there.
    if (!NotNamedYet(named, {{"system_dir", {}}}).empty())
        CheckSystemDir(settings, found);
    CheckDrives(settings, found);
    for (const FileArea& area : settings.areas) CheckArea(area, found);
    for (const char* key : {"system_dir", "drives", "areas"}) named.push_back({key, {}});
    // What the session's own check finds beyond the directories above, what srif refuses,
    // and magic names that would send nothing.
    for (auto&& problems :
         {SettingsProblems(settings), MailerProblems(settings), MagicProblems(settings)}) {
        for (const SettingProblem& problem : NotNamedYet(named, problems)) {
            found.problem(problem.line);
            named.push_back(problem);
        }
    }
    if (settings.lists.allFiles.empty() && settings.lists.newFiles.empty())
        found.ok("lists: none in [lists]");
    CheckList("allfiles", settings.lists.allFiles, environment.now, found);
    CheckList("newfiles", settings.lists.newFiles, environment.now, found);
    CheckDoorPaths(settings, found);
    CheckTransfer(settings, environment.path, found);
    CheckLedger(settings, found);
    CheckNodeLog(settings, found);
    CheckModule(settings, environment.executable, found);

    if (found.problems() == 0) {
        out << "doorhost check: all usable\n";
        return ExitNormal;
    }
    out << "doorhost check: "
        << Plural(static_cast<std::size_t>(found.problems()), "problem", "problems") << "\n";
    return ExitUsage;
}

}  // namespace doorhost
