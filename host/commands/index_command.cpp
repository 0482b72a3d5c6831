/*
 * Runs the `index` subcommand: it loads the configuration, settles which index file to use, then
 * takes the configured areas one after another. For each area the index is first brought up to
 * date with the directory, which yields the key that the pass over the area's archives needs. That
 * pass compares each name's size and time with what the index holds and reads just the archives
 * that differ. The index object is shared with the archive reader. An area that fails is reported
 * on `err` and the rest still run.
 */
#include "host/commands/index_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/base/counts.h"
#include "host/base/descriptor.h"
#include "host/config/command_line.h"
#include "host/config/settings.h"
#include "host/node/exit_status.h"
#include "host/request/archive_description.h"
#include "host/request/area_index.h"
#include "host/request/file_areas.h"

namespace doorhost {
namespace fs = std::filesystem;

namespace {

// The area's files whose own archive may describe them, asked of `archives`; how many do. An
// archive the index holds at the file's size and time is not asked again.
std::uint64_t DescribeArchives(AreaIndex& index, std::int64_t key, const FileArea& area,
                               const fs::path& root, ArchiveDescriptions& archives) {
    // Bounds both the names held in memory and the files handled in one transaction.
    constexpr std::size_t Page = 1000;
    Descriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        throw std::system_error(errno, std::generic_category(), root.string());
    std::uint64_t described = 0;
    // Where the next page starts. With 1500 names the pages hold 1000, then 500, and a third,
    // empty one ends the loop.
    std::string after;
    for (;;) {
        std::vector<AreaIndex::ArchiveName> names =
            index.archiveNames(key, area, root, after, Page);
        if (names.empty())
            break;
        // Copied before the loop below moves names out of the page, and before the `continue` for
        // an unchanged page, which would otherwise fetch the same page forever.
        after = names.back().name;
        struct Changed {
            std::string name;
            struct stat st;
        };
        std::vector<Changed> changed;
        for (AreaIndex::ArchiveName& name : names) {
            // A name that has vanished, or is no regular file, is passed over and not counted.
            struct stat st {};
            // A link is followed by a session, inside its area only: it is read there.
            if (::fstatat(dir.get(), name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            // Size and whole-second time must both match. The answer held then counts without the
            // archive being opened.
            if (name.held && name.size == static_cast<std::uint64_t>(st.st_size) &&
                name.modified == st.st_mtime)
                described += name.describes ? 1 : 0;
            else
                changed.push_back({std::move(name.name), st});
        }
        // With nothing to read no transaction is opened, so an up-to-date run does not wait for a
        // lock another node holds.
        if (changed.empty())
            continue;
        // One transaction a page: a commit a file would grow the WAL by a frame each, and the
        // lock is held a page at a time, so a session waiting for it waits that long at most.
        index.inOneTransaction([&] {
            for (const Changed& file : changed)
                if (!archives
                         .describe(root / file.name, static_cast<std::uint64_t>(file.st.st_size),
                                   file.st.st_mtime)
                         .empty())
                    ++described;
        });
    }
    return described;
}

}  // namespace

// A usage or configuration problem returns before any area is touched; after that the status is
// ExitNormal unless an area failed.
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
    // A file given by `--index` wins, and the configuration is then not asked whether it keeps an
    // index.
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
    // Reasons passed to this callback are printed but leave the exit status as it is.
    IndexedArchiveDescriptions archives(
        index, [&err](const std::string& why) { err << "doorhost index: " << why << "\n"; });
    int status = ExitNormal;
    for (const FileArea& area : settings.areas) {
        std::error_code ec;
        // Fails for a directory that does not exist, so a missing area is reported here and never
        // reaches the index.
        fs::path root = fs::canonical(area.dir, ec);
        if (ec) {
            err << "doorhost index: area " << area.name << ": " << area.dir.string() << ": "
                << ec.message() << "\n";
            status = ExitFailed;
            continue;
        }
        // `out` is written only once the index work is done, so an area whose indexing throws
        // leaves no half line there.
        try {
            AreaIndex::Update update;
            std::int64_t key = index->current(area, root, &update);
            // Each archive not read at its size and time is read now, not on a caller's time.
            std::uint64_t described = index->passArchivesOnce(
                key, area, [&] { return DescribeArchives(*index, key, area, root, archives); });
            out << area.name << ": ";
            if (!update.read) {
                out << "up to date";
            } else {
                out << update.names << " names; " << update.added << " added, " << update.removed
                    << " removed, " << update.described << " descriptions written";
                if (!update.settled)
                    out << "; changed in the last seconds, so read again when next used";
            }
            // Counts archives already held as well as those just read, so an area can be "up to
            // date" and still report some.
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
