/*
 * Turns a configuration file into the file lists it asks for. The command line gives the path, the
 * settings are read from it, and a run with neither list named ends as a usage error before
 * anything is written. The areas then go to WriteLists, together with a reader of archive
 * descriptions if the settings have an index file.
 */
#include "host/commands/lists_command.h"

#include <CLI/CLI.hpp>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/base/clock.h"
#include "host/config/command_line.h"
#include "host/config/settings.h"
#include "host/node/exit_status.h"
#include "host/request/archive_description.h"
#include "host/request/area_index.h"
#include "host/request/file_list_writer.h"

namespace doorhost {
namespace fs = std::filesystem;

int RunListsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Writes the ALLFILES and NEWFILES lists that the configuration's [lists] names, "
        "from its file areas (each through a temporary name, so a caller never gets half "
        "a list).",
        "doorhost lists"};
    fs::path config;
    app.add_option("--config", config, "configuration file (TOML)")
        ->required()
        ->check(CLI::ExistingFile);
    // A status here means the run is already over, so `config` is used only after a parse that
    // went through.
    if (std::optional<int> status = ParseOrStatus(app, argc, argv, out, err))
        return *status;
    Settings settings;
    try {
        ApplyConfigFile(config, settings);
    } catch (const ConfigError& e) {
        WriteConfigError(err, "lists", e);
        return ExitUsage;
    }
    if (settings.lists.allFiles.empty() && settings.lists.newFiles.empty()) {
        err << "doorhost lists: " << config.string()
            << ": nothing to write: set [lists] allfiles or newfiles\n";
        return ExitUsage;
    }
    // What archives say of themselves is kept in the area index, as sessions keep it.
    std::optional<IndexedArchiveDescriptions> archives;
    // Without an index file `archives` stays empty and WriteLists gets a null pointer. Trouble
    // with the index is reported as a warning on `err`.
    if (std::optional<fs::path> index = IndexFileOf(settings))
        archives.emplace(std::make_shared<AreaIndex>(*index), [&err](const std::string& why) {
            err << "doorhost lists: warning: " << why << "\n";
        });
    return WriteLists(settings.areas, settings.lists, WallNow(), err,
                      archives ? &*archives : nullptr);
}

}  // namespace doorhost
