#include "host/commands/index_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "host/config/command_line.h"
#include "host/config/settings.h"
#include "host/node/exit_status.h"
#include "host/request/area_index.h"

namespace doorhost {
namespace fs = std::filesystem;

int RunIndexCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Brings the index of the file areas' names and descriptions up to date: each area "
        "whose directory or descriptions file changed since is read again, and only what "
        "changed is written. A session does the same for an area it finds changed; run this "
        "after adding many files, or from cron, so that no caller waits for it.",
        "doorhost index"};
    fs::path config;
    fs::path file;
    app.add_option("--config", config, "configuration file (TOML)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--index", file, "the index file, in place of the configuration's");
    if (std::optional<int> status = ParseOrStatus(app, argc, argv, out, err))
        return *status;
    Settings settings;
    try {
        ApplyConfigFile(config, settings);
    } catch (const ConfigError& e) {
        err << "doorhost index: " << e.what() << "\n";
        return ExitUsage;
    }
    if (file.empty()) {
        std::optional<fs::path> configured = IndexFileOf(settings);
        if (!configured) {
            err << "doorhost index: " << config.string()
                << " keeps no index (index = false, or no system_dir)\n";
            return ExitUsage;
        }
        file = *configured;
    }
    AreaIndex index(file);
    int status = ExitNormal;
    for (const FileArea& area : settings.areas) {
        std::error_code ec;
        fs::path root = fs::canonical(area.dir, ec);
        if (ec) {
            err << "doorhost index: area " << area.name << ": " << area.dir.string() << ": "
                << ec.message() << "\n";
            status = ExitFailed;
            continue;
        }
        try {
            AreaIndex::Update update;
            index.current(area, root, &update);
            out << area.name << ": ";
            if (!update.read) {
                out << "up to date\n";
                continue;
            }
            out << update.names << " names; " << update.added << " added, " << update.removed
                << " removed, " << update.described << " descriptions written";
            if (!update.settled)
                out << "; changed in the last seconds, so read again when next used";
            out << "\n";
        } catch (const std::exception& e) {
            err << "doorhost index: area " << area.name << ": " << e.what() << "\n";
            status = ExitFailed;
        }
    }
    return status;
}

}  // namespace doorhost
