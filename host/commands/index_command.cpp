#include "host/commands/index_command.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>

#include "host/base/counts.h"
#include "host/config/command_line.h"
#include "host/config/settings.h"
#include "host/node/exit_status.h"
#include "host/request/archive_description.h"
#include "host/request/area_index.h"
#include "host/request/file_areas.h"

namespace doorhost {
namespace fs = std::filesystem;

namespace {

// The area's files whose own archive may describe them, asked of `archives`; how many do.
std::size_t DescribeArchives(AreaIndex& index, std::int64_t key, const FileArea& area,
                             const fs::path& root, ArchiveDescriptions& archives) {
    std::size_t described = 0;
    index.inOneTransaction([&] {
        index.each(key, area, "*", [&](AreaName&& name) {
            struct stat st {};
            fs::path path = root / name.name;
            // A link is followed by a session, inside its area only: it is read there.
            if (name.askArchive && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                !archives.describe(path, static_cast<std::uint64_t>(st.st_size), st.st_mtime)
                     .empty())
                ++described;
            return true;
        });
    });
    return described;
}

}  // namespace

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
        WriteConfigError(err, "index", e);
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
    auto index = std::make_shared<AreaIndex>(file);
    IndexedArchiveDescriptions archives(
        index, [&err](const std::string& why) { err << "doorhost index: " << why << "\n"; });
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
            std::int64_t key = index->current(area, root, &update);
            // Each archive not read at its size and time is read now, not on a caller's time.
            std::size_t described = DescribeArchives(*index, key, area, root, archives);
            out << area.name << ": ";
            if (!update.read) {
                out << "up to date";
            } else {
                out << update.names << " names; " << update.added << " added, " << update.removed
                    << " removed, " << update.described << " descriptions written";
                if (!update.settled)
                    out << "; changed in the last seconds, so read again when next used";
            }
            if (described > 0)
                out << "; "
                    << Counted(described, "archive describes itself",
                               "archives describe themselves");
            out << "\n";
        } catch (const std::exception& e) {
            err << "doorhost index: area " << area.name << ": " << e.what() << "\n";
            status = ExitFailed;
        }
    }
    return status;
}

}  // namespace doorhost
