#include "host/commands/srif_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>

#include "host/base/clock.h"
#include "host/base/escaped_text.h"
#include "host/config/command_line.h"
#include "host/mailers/mailer_quota.h"
#include "host/mailers/srif_run.h"
#include "host/node/exit_status.h"

namespace doorhost {
namespace fs = std::filesystem;
int SrifCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Answers a mailer's file request: reads the SRIF (FSC-0086) it names, looks up "
        "the request list in the areas open to mailers and writes the response list.",
        "doorhost srif"};
    app.footer(
        "\nIn Debian's /etc/binkd/binkd.cfg, in place of its exec line on *.req:\n  exec "
        "\"/usr/bin/doorhost srif --config /etc/binkd/filereq.toml *S\" *.req\n\nExit status:\n  0 "
        "   the response list was written\n"
        "  1    the SRIF or the request list is unusable, or the response list could not be "
        "written (it is left empty)\n  2    bad command line or configuration\n");
    fs::path config, srif, logFile;
    std::string logLevel;
    app.add_option("--config", config, "configuration file (TOML): [[areas]], [mailers]")
        ->required()
        ->check(CLI::ExistingFile);
    auto* logOpt = app.add_option("--log-file", logFile, "the log");
    auto* levelOpt = app.add_option("--log-level", logLevel, "error, warning, info or debug")
                         ->check(CLI::IsMember({"error", "warning", "info", "debug"}));
    bool noIndex = false;
    app.add_flag("--no-index", noIndex,
                 "keep no index of the areas: the list is looked up in their directories");
    app.add_option("SRIF-FILE", srif, "the SRIF the mailer wrote (binkd's *S)")->required();
    if (std::optional<int> status = ParseOrStatus(app, argc, argv, out, err))
        return *status;

    Settings settings;
    std::unique_ptr<NodeLog> log;
    try {
        std::vector<SettingProblem> problems = ReadConfigFile(config, settings);
        std::vector<SettingProblem> more = NotNamedYet(problems, MailerProblems(settings));
        problems.insert(problems.end(), more.begin(), more.end());
        ThrowIfAny(problems);
        if (*logOpt)
            settings.logFile = logFile;
        if (*levelOpt)
            ParseLogLevel(logLevel, settings.logLevel);
        if (noIndex)
            settings.noIndex = true;
        log = std::make_unique<NodeLog>(settings.node, settings.logLevel, settings.logFile);
        // Not a BBS node: a shared log tells a mailer's request from a caller on node 1.
        log->setSource("srif");
    } catch (const ConfigError& e) {
        WriteConfigError(err, "srif", e);
        return ExitUsage;
    } catch (const std::exception& e) {
        err << "doorhost srif: " << EscapedText(e.what()) << "\n";
        return ExitUsage;
    }
    // The door's ledger: a remote's requests count across runs, and the sysop's report shows
    // them beside his callers'. One that cannot be opened is one log line; the request is
    // answered all the same unless daily limits are set. Without "ledger" or "system_dir"
    // there is no place for it (never binkd's working directory), and nothing is kept; nor
    // with `ledger = false`.
    std::unique_ptr<MailerQuota> quota;
    if (std::optional<fs::path> ledgerFile = LedgerFileOf(settings)) {
        quota = std::make_unique<LedgerQuota>(
            *ledgerFile, [&log](const std::string& line) { log->error(line); });
    } else {
        quota = std::make_unique<CountingQuota>();
    }
    return RunSrif(
        srif, {settings, *quota, *log, std::chrono::system_clock::from_time_t(WallNow())}, err);
}

}  // namespace doorhost
