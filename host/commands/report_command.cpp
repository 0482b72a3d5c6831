/*
 * Finds the download ledger, then prints tables of what it holds. The path comes from --ledger or,
 * failing that, from the configuration; the table's id and the file's presence are checked before
 * the database is opened. Wrong arguments and a bad configuration end with ExitUsage, a ledger
 * that is absent or can't be read with ExitFailed.
 */
#include "host/commands/report_command.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "host/config/command_line.h"
#include "host/config/settings.h"
#include "host/ledger/report.h"
#include "host/ledger/sqlite_ledger.h"
#include "host/node/exit_status.h"

namespace doorhost {
namespace fs = std::filesystem;

int RunReportCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Prints what callers asked for and were sent, from the download ledger.",
                 "doorhost report"};
    fs::path config, ledgerFile;
    ReportOptions options;
    auto* configOpt =
        app.add_option("--config", config, "configuration file (TOML)")->check(CLI::ExistingFile);
    // Giving both options is refused by the parser, so below at most one of the two paths is set.
    app.add_option("--ledger", ledgerFile, "the ledger, where the configuration's is not it")
        ->excludes(configOpt);
    app.add_option("--days", options.days, "the last N days (default 30)")
        ->check(CLI::Range(1, 36500));
    app.add_flag("--csv", options.csv,
                 "CSV for a spreadsheet, not text tables: every table in one sheet, each line "
                 "led by its table's id");
    app.add_option("--table", options.table, "only the table of this id: " + ReportTableIds());
    if (std::optional<int> status = ParseOrStatus(app, argc, argv, out, err))
        return *status;
    if (ledgerFile.empty()) {
        if (config.empty()) {
            err << "doorhost report: give --config FILE or --ledger FILE\n";
            return ExitUsage;
        }
        Settings settings;
        try {
            ApplyConfigFile(config, settings);
        } catch (const ConfigError& e) {
            WriteConfigError(err, "report", e);
            return ExitUsage;
        }
        // Asked before the path is worked out: with the ledger turned off, the default below would
        // point at a file the configuration does not use.
        if (settings.noLedger) {
            err << "doorhost report: " << config.string() << ": keeps no ledger (ledger = false)\n";
            return ExitFailed;
        }
        // A ledger named in the configuration goes first; otherwise it is filereq.db in the system
        // directory.
        ledgerFile =
            !settings.ledgerFile.empty() ? settings.ledgerFile : settings.systemDir / "filereq.db";
    }
    if (!options.table.empty() && !IsReportTable(options.table)) {
        err << "doorhost report: --table: no table " << options.table
            << " (the tables: " << ReportTableIds() << ")\n";
        return ExitUsage;
    }
    // With an error code a path that can't be examined does not throw; it counts as no ledger.
    std::error_code ec;
    if (!fs::is_regular_file(ledgerFile, ec)) {
        err << "doorhost report: " << ledgerFile.string()
            << ": no ledger there (doorhost makes it at the first call)\n";
        return ExitFailed;
    }
    try {
        std::unique_ptr<Database> db = OpenLedgerDatabase(ledgerFile, std::chrono::seconds(10));
        // ReportTables runs to its end before WriteReport is entered, so an error it throws leaves
        // no half-written report on `out`.
        WriteReport(ReportTables(*db, options), options, out);
    } catch (const SqliteError& e) {
        err << "doorhost report: " << ledgerFile.string() << ": " << e.what() << "\n";
        return ExitFailed;
    }
    return ExitNormal;
}

}  // namespace doorhost
