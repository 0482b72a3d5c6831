// A lasting index of each area's names and of what its descriptions file says of them, so a
// batch looks a name up in an area of millions of files without listing the directory or
// parsing a FILES.BBS. An SQLite file of its own, apart from the ledger: it is a cache that
// may be thrown away and made anew at any time, it is there without a ledger, and its
// rebuilding writes much and often, which the ledger's nodes should not wait for.
//
// An area's entry is answered from only while the directory and its descriptions file are
// as they were when it was made: their device, inode, size, change and modification times are
// kept and compared before a batch uses it. A stamp that was under two seconds old when the
// names were read could still be shared by a change made just after the reading (file
// systems' times are coarse, a network's server keeps its own clock): such an entry is made
// again by the next one to use it, until the directory has been still for long enough.
//
// Tables: `areas` (one row for each directory and descriptions setting, with its stamps and
// those its last whole pass over the archives found, so an unchanged area skips that pass),
// `names` (the names it offers) and `descriptions` (by the folded name, as FILES.BBS and
// DESCRIPT.ION find them), and `archives` (what an archive says of itself, by its path, size
// and time).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/request/file_area.h"

namespace doorhost {

class Database;
class Statement;
struct AreaName;

class AreaIndex {
  public:
    // The index file, opened (made when missing) when first needed. `settle`: how old the
    // stamps must be, when the names are read, for the entry to be trusted later.
    explicit AreaIndex(std::filesystem::path file,
                       std::chrono::nanoseconds settle = std::chrono::seconds(2));
    ~AreaIndex();
    AreaIndex(const AreaIndex&) = delete;
    AreaIndex& operator=(const AreaIndex&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // While another node holds the index locked (rebuilding an area of millions holds it that
    // long), `giveUp` is asked whether to wait on: true ends the wait at once, and the call
    // that waited throws SqliteError; givenUp() tells that from a time-out.
    void giveUpWaitingWhen(std::function<bool()> giveUp) { giveUp_ = std::move(giveUp); }
    bool givenUp() const;
    // Told of each entry found older than its area, before the lock to make it again is taken.
    void noteWith(std::function<void(const std::string&)> note) { note_ = std::move(note); }

    // What bringing one area up to date did.
    struct Update {
        bool read = false;     // the directory was read: the entry was older than the area
        bool settled = false;  // the area was still long enough before: trusted from now on
        std::uint64_t names = 0;
        std::uint64_t added = 0;
        std::uint64_t removed = 0;
        std::uint64_t described = 0;  // descriptions added, changed or removed
    };

    // The key of `area`'s entry (`root`: its directory with links resolved), first made
    // current when it is older than the area. Throws SqliteError or std::system_error; the
    // index is left as it was then.
    std::int64_t current(const FileArea& area, const std::filesystem::path& root,
                         Update* update = nullptr);

    // The names of `area`'s entry `key` that `pattern` matches (`*`, `?`, case ignored), in
    // name order, with their descriptions; with its `listedOnly` only those the descriptions
    // list. `each` returns false to stop.
    void each(std::int64_t key, const FileArea& area, std::string_view pattern,
              const std::function<bool(AreaName&&)>& each);

    // A name of an entry whose own archive may describe it (as each() tells), with what the
    // index holds of the archive at the root's path of that name, if anything.
    struct ArchiveName {
        std::string name;
        bool held = false;  // the fields below are the index's
        std::uint64_t size = 0;
        std::time_t modified = 0;
        bool describes = false;  // what it said is not empty
    };
    // Those of entry `key` after `after` in name order, at most `limit`: a pass over a million
    // files reads a page at a time, and no read stays open across the pass's writes.
    std::vector<ArchiveName> archiveNames(std::int64_t key, const FileArea& area,
                                          const std::filesystem::path& root,
                                          const std::string& after, std::size_t limit);

    // Runs `pass` over every archive of entry `key` (it returns how many describe their
    // files), unless one ran since the area was last changed: an archive rewritten in place,
    // the directory as it was, is then read by the first batch that offers it. Returns the
    // count, the last pass's when it did not run.
    std::uint64_t passArchivesOnce(std::int64_t key, const FileArea& area,
                                   const std::function<std::uint64_t()>& pass);

    // What the archive `path` (its links resolved) said of itself when it was read at that
    // size and time; nullopt: it was not. Throws SqliteError.
    std::optional<std::string> archiveDescription(const std::filesystem::path& path,
                                                  std::uint64_t size, std::time_t modified);
    void keepArchiveDescription(const std::filesystem::path& path, std::uint64_t size,
                                std::time_t modified, const std::string& description);

    // Runs `work` as one transaction: a pass that keeps a row for each of a million files
    // writes each page once, where a commit each would grow the WAL by a frame a file while
    // the pass's own reading holds it from being reset.
    void inOneTransaction(const std::function<void()>& work);

  private:
    Database& db();
    void rebuild(std::int64_t key, const FileArea& area, const std::filesystem::path& root,
                 Update& update);

    std::filesystem::path file_;
    std::chrono::nanoseconds settle_;
    std::function<bool()> giveUp_;
    std::function<void(const std::string&)> note_;
    std::unique_ptr<Database> db_;
    // Prepared once, for a pass over every file of an area.
    std::unique_ptr<Statement> findArchive_, keepArchive_;
};

}  // namespace doorhost
