/*
 * Keeps the names and descriptions of file areas in an SQLite file, so that an area is read from
 * disk again only when it has changed. current() compares stored stamps with those on disk, has
 * rebuild() write the differences where they disagree, and returns the key that each(),
 * archiveNames() and passArchivesOnce() need. What archives say of themselves is kept apart from
 * the areas, by path, size and time. db() opens the file at the first use, and several processes
 * may share it, so writing is done in transactions and checked again once the lock is held.
 */
#include "host/request/area_index.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "host/base/regular_file.h"
#include "host/ledger/sqlite.h"
#include "host/request/file_areas.h"
#include "host/request/file_descriptions.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

// The layout below; a file of another is a cache of another build, and is made anew.
constexpr int IndexVersion = 3;

// A description belongs to a folded name, not to a row of `names`, so README.TXT and readme.txt in
// one directory share it. `archives` has no area: two areas over one directory use the same rows.
// A change to this layout needs a new IndexVersion, or files already made keep the old tables.
constexpr const char* Schema = R"(
CREATE TABLE areas(
    id INTEGER PRIMARY KEY,
    root TEXT NOT NULL,          -- the directory, its links resolved
    wanted TEXT NOT NULL,        -- the area's descriptions file and its sources' order
    dir_stamp TEXT NOT NULL,
    list_names TEXT NOT NULL,    -- the descriptions files found, in their sources' order
    list_stamps TEXT NOT NULL,
    settled INTEGER NOT NULL,    -- the stamps were old enough when the names were read
    archives_passed TEXT NOT NULL DEFAULT '',  -- the stamps a pass over every archive found
    archives_described INTEGER NOT NULL DEFAULT 0,  -- how many archives describe files then
    UNIQUE(root, wanted));
CREATE TABLE names(
    area INTEGER NOT NULL REFERENCES areas(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    PRIMARY KEY(area, name)) WITHOUT ROWID;
CREATE INDEX names_folded ON names(area, folded);
CREATE TABLE descriptions(
    area INTEGER NOT NULL REFERENCES areas(id) ON DELETE CASCADE,
    folded TEXT NOT NULL,
    description TEXT NOT NULL,   -- the first that is not empty; empty: none is
    source INTEGER NOT NULL,     -- where in the area's sources that one is; past them: none
    PRIMARY KEY(area, folded)) WITHOUT ROWID;
CREATE TABLE archives(
    path TEXT PRIMARY KEY,       -- the file, its links resolved
    size INTEGER NOT NULL,
    modified INTEGER NOT NULL,   -- Unix time
    description TEXT NOT NULL    -- what it says of itself; empty: nothing
) WITHOUT ROWID;
)";

// The cast comes first because std::tolower is undefined for negative values, which a char above
// 0x7F can be. Folding goes byte by byte, so the length stays the same.
char Fold(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Fold(c);
    return out;
}

// One second and five nanoseconds give 1,000,000,005. In 64 bits this lasts until the year 2262.
std::int64_t Ns(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What identifies one state of a file or directory: equal texts are taken to mean that nothing
// changed.
struct Stamp {
    std::string text;
    std::int64_t newest = 0;  // the later of its change and modification times
};

// A file replaced by another of the same size and time differs in its inode, and one whose
// modification time was set back differs in its change time. Links are followed, and nullopt means
// that stat failed, with errno still saying why.
std::optional<Stamp> StampOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    Stamp stamp;
    stamp.text = std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' +
                 std::to_string(st.st_size) + ' ' + std::to_string(Ns(st.st_mtim)) + ' ' +
                 std::to_string(Ns(st.st_ctim));
    stamp.newest = std::max(Ns(st.st_mtim), Ns(st.st_ctim));
    return stamp;
}

std::int64_t RealNowNs() {
    // The file system's own clock, not the host's: the stamps come from it.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Ns(now);
}

// sqlite3_value_text must come before sqlite3_value_bytes, as it may convert the value and so
// change its length. The view is good only during the function call it is used in; NULL gives an
// empty one.
std::string_view TextArgument(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text == nullptr
               ? std::string_view()
               : std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

void FoldFunction(sqlite3_context* context, int, sqlite3_value** values) {
    std::string folded = Folded(TextArgument(values[0]));
    // SQLITE_TRANSIENT has SQLite copy the text, since `folded` is gone when this returns.
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void MatchFunction(sqlite3_context* context, int, sqlite3_value** values) {
    // The pattern is the first argument and the name the second, as in filereq_match(?4, n.name).
    sqlite3_result_int(context, WildcardMatch(TextArgument(values[0]), TextArgument(values[1])));
}

// The least text above every text that begins with `prefix`; none when there is no such.
std::optional<std::string> AbovePrefix(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    // "ab" gives "ac", and "a" followed by 0xFF loses that byte and gives "b". A prefix of nothing
    // but 0xFF bytes has no text above it. This matches SQLite's default order, which compares
    // bytes.
    if (prefix.empty())
        return std::nullopt;
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// What of an area's settings its names and descriptions depend on.
std::string Wanted(const FileArea& area) {
    // With the file "LIST.TXT" and sources numbered 0 and 2 this is "LIST.TXT/02". It is part of
    // the entry's key, so an area with its sources in another order gets an entry of its own
    // instead of spoiling this one.
    std::string wanted = area.descriptions + '/';
    for (DescriptionSource source : area.descriptionsFrom)
        wanted += std::to_string(static_cast<int>(source));
    return wanted;
}

// The descriptions files' names and stamps, each list joined by '/', which no name holds.
struct Lists {
    std::string names, stamps;
    std::int64_t newest = 0;
};

// A file that is missing is stamped "gone" and leaves `newest` alone, so its disappearance shows
// as a difference in the stamps. Both lists get one part for each name and so stay in step.
Lists ListsOf(const fs::path& root, const std::vector<std::string>& names) {
    Lists lists;
    for (const std::string& name : names) {
        std::optional<Stamp> stamp = StampOf(root / name);
        if (!lists.names.empty()) {
            lists.names += '/';
            lists.stamps += '/';
        }
        lists.names += name;
        lists.stamps += stamp ? stamp->text : "gone";
        lists.newest = std::max(lists.newest, stamp ? stamp->newest : 0);
    }
    return lists;
}

// The reverse of the joining in ListsOf: "A/B" gives "A" and "B", and an empty text gives no
// parts, not one empty part.
std::vector<std::string> Split(const std::string& joined) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; !joined.empty() && at <= joined.size();) {
        std::size_t slash = std::min(joined.find('/', at), joined.size());
        parts.push_back(joined.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// A row of `areas` as stored. The `newest` in its lists is not stored and stays 0, so only the
// texts may be compared.
struct Entry {
    std::int64_t id = 0;
    std::string dirStamp;
    Lists lists;
    bool settled = false;
};

std::optional<Entry> FindEntry(Database& db, const fs::path& root, const FileArea& area) {
    Statement find(db,
                   "SELECT id, dir_stamp, list_names, list_stamps, settled FROM areas "
                   "WHERE root = ?1 AND wanted = ?2");
    find.bind(1, root.string()).bind(2, Wanted(area));
    if (!find.step())
        return std::nullopt;
    return Entry{find.integer(0), find.text(1), {find.text(2), find.text(3)}, find.integer(4) != 0};
}

// An entry read too soon after a change is not trusted even if its stamps agree, since a second
// change within the same tick of the file system's clock would leave them equal. The descriptions
// files are stamped as well as the directory, because rewriting one in place does not touch the
// directory's own times.
bool Fresh(const Entry& entry, const fs::path& root) {
    if (!entry.settled)
        return false;
    std::optional<Stamp> dir = StampOf(root);
    if (!dir || dir->text != entry.dirStamp)
        return false;
    return ListsOf(root, Split(entry.lists.names)).stamps == entry.lists.stamps;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE only, so it has to be called right after
// the statement it is meant for.
std::uint64_t Changes(Database& db) {
    return static_cast<std::uint64_t>(sqlite3_changes64(db.handle()));
}

}  // namespace

AreaIndex::AreaIndex(fs::path file, std::chrono::nanoseconds settle)
    : file_(std::move(file)), settle_(settle) {}

AreaIndex::~AreaIndex() = default;

// Before the database is open there is no connection to ask, so the callback is asked directly, if
// one is set.
bool AreaIndex::givenUp() const {
    return db_ ? db_->givenUp() : giveUp_ && giveUp_();
}

Database& AreaIndex::db() {
    if (db_)
        return *db_;
    // SQLite would open a FIFO or a device as a database and wait at its first read.
    if (std::string what = NotARegularFile(file_); !what.empty())
        throw SqliteError(file_.string() + " is " + what, SQLITE_CANTOPEN);
    // Held in a local until everything below has worked: if a step throws, db_ stays empty and the
    // next call starts over, instead of using a connection half set up.
    auto db = std::make_unique<Database>(file_);
    // Another node rebuilding an area of millions holds the write lock that long.
    db->waitWhenBusy(std::chrono::minutes(2), giveUp_);
    // Rebuilding writes while other nodes read: WAL lets them. NORMAL is safe against a torn
    // file in WAL; a rebuild lost to a power cut is only done again.
    db->execute("PRAGMA journal_mode = WAL");
    db->execute("PRAGMA synchronous = NORMAL");
    // SQLite leaves foreign keys off by default and has the setting for each connection; without
    // it ON DELETE CASCADE in the schema would do nothing.
    db->execute("PRAGMA foreign_keys = ON");
    // A million names go through temporary tables on disk, in a few MiB of memory.
    db->execute("PRAGMA temp_store = FILE");
    db->execute("PRAGMA cache_size = -4096");
    // SQL functions belong to the connection, not to the file, so they are registered at each
    // opening, before a statement that names them is prepared.
    struct Function {
        const char* name;
        int arguments;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    for (Function f : {Function{"filereq_fold", 1, &FoldFunction},
                       Function{"filereq_match", 2, &MatchFunction}}) {
        int rc = sqlite3_create_function_v2(db->handle(), f.name, f.arguments,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, f.call,
                                            nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            db->fail(rc);
    }
    Statement version(*db, "PRAGMA user_version");
    // A new file has user_version 0, so it takes the same path as one with another layout.
    int found = version.step() ? static_cast<int>(version.integer(0)) : 0;
    // A SELECT still under way would keep SQLite from dropping tables on this connection.
    version.reset();
    if (found != IndexVersion) {
        // The tables and the version number are committed together, so no other process sees the
        // new number over old tables. Tables that refer to `areas` are dropped before it.
        Transaction made(*db);
        db->execute(
            "DROP TABLE IF EXISTS archives; DROP TABLE IF EXISTS descriptions; "
            "DROP TABLE IF EXISTS names; DROP TABLE IF EXISTS areas");
        db->execute(Schema);
        db->execute(("PRAGMA user_version = " + std::to_string(IndexVersion)).c_str());
        made.commit();
    }
    db_ = std::move(db);
    return *db_;
}

// Returns the key of an entry that agrees with the directory, made or brought up to date if need
// be. The first look takes no write lock, so areas that have not changed cost a few stat calls and
// a query. `update` may be null; for an entry found fresh it reports no reading and settled,
// because Fresh() accepts no other.
std::int64_t AreaIndex::current(const FileArea& area, const fs::path& root, Update* update) {
    Database& db = this->db();
    Update ignored;
    Update& done = update != nullptr ? *update : ignored;
    done = {};
    done.settled = true;
    if (std::optional<Entry> entry = FindEntry(db, root, area); entry && Fresh(*entry, root))
        return entry->id;
    if (note_)
        note_("area " + area.name + ": its entry is older than the area, and is made again");
    Transaction rebuilding(db);
    // Another node may have made it while this one waited for the lock.
    std::optional<Entry> entry = FindEntry(db, root, area);
    if (entry && Fresh(*entry, root)) {
        // Nothing was written; the commit only ends the transaction, so that others waiting for
        // the lock can go on.
        rebuilding.commit();
        return entry->id;
    }
    std::int64_t key = 0;
    // An entry that is out of date keeps its key and its rows, and rebuild() writes only what
    // differs.
    if (entry) {
        key = entry->id;
    } else {
        // The empty stamps are placeholders that rebuild() replaces in the same transaction, so no
        // other connection sees them.
        Statement add(db,
                      "INSERT INTO areas(root, wanted, dir_stamp, list_names, list_stamps, "
                      "settled) VALUES (?1, ?2, '', '', '', 0)");
        add.bind(1, root.string()).bind(2, Wanted(area)).run();
        key = db.lastInsertId();
    }
    rebuild(key, area, root, done);
    rebuilding.commit();
    return key;
}

// Brings one entry up to date: it collects the directory's names in a temporary table, writes the
// differences to `names`, does the same for descriptions if their files changed, and stores the
// stamps last. It must run inside the transaction that current() opens, so that a failure half way
// leaves the old entry whole. `done` receives the counts.
void AreaIndex::rebuild(std::int64_t key, const FileArea& area, const fs::path& root,
                        Update& done) {
    Database& db = *db_;
    done.read = true;
    // Taken before the stamps, so that the time spent reading cannot make a recent change look old
    // enough.
    std::int64_t started = RealNowNs();
    // Taken before the reading: a change while it reads makes the entry stale at once.
    std::optional<Stamp> dirStamp = StampOf(root);
    if (!dirStamp)
        throw std::system_error(errno, std::generic_category(), root.string());

    // The table lives as long as the connection, which may rebuild several areas, so it is emptied
    // before use.
    db.execute(
        "CREATE TEMP TABLE IF NOT EXISTS seen(name TEXT PRIMARY KEY) WITHOUT ROWID; "
        "DELETE FROM temp.seen");
    std::vector<std::string> listCandidates;  // in the directory's order, as a session sees it
    {
        DIR* dir = ::opendir(root.c_str());
        if (dir == nullptr)
            throw std::system_error(errno, std::generic_category(), root.string());
        // Closes the directory on each way out, the exceptions below included.
        std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, ::closedir);
        Statement insert(db, "INSERT OR IGNORE INTO temp.seen(name) VALUES (?1)");
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It has to be cleared each time, since the inserts in between may set it.
            errno = 0;
            dirent* d = ::readdir(dir);
            if (d == nullptr) {
                if (errno != 0)
                    throw std::system_error(errno, std::generic_category(), root.string());
                break;
            }
            std::string_view name = d->d_name;
            if (name == "." || name == "..")
                continue;
            std::string folded = Folded(name);
            // Tested before the dot-files are dropped, so an area's own descriptions file is found
            // even if its name begins with a dot.
            if (folded == "files.bbs" || folded == "descript.ion" ||
                (!area.descriptions.empty() && folded == Folded(area.descriptions)))
                listCandidates.emplace_back(name);
            // A dot-file is the system's own: never offered.
            if (name.front() == '.')
                continue;
            // INSERT OR IGNORE lets a name pass that readdir reports twice while the directory
            // changes.
            insert.bind(1, name).run();
            insert.reset();
        }
    }
    std::vector<DescriptionsFile> files = FindDescriptionsFiles(listCandidates, area);
    std::vector<std::string> listNames;
    for (const DescriptionsFile& file : files) {
        // The descriptions files in use are about the area and not part of it, so they do not stay
        // among the names offered.
        Statement drop(db, "DELETE FROM temp.seen WHERE name = ?1");
        drop.bind(1, file.name).run();
        listNames.push_back(file.name);
    }

    // With A and B in the index and B and C in the directory, this removes A and the next
    // statement adds C, while B is not written at all. In a large area with a few new files that
    // saves nearly all the writing.
    Statement removed(db,
                      "DELETE FROM names WHERE area = ?1 AND name NOT IN (SELECT name FROM "
                      "temp.seen)");
    removed.bind(1, key).run();
    done.removed = Changes(db);
    Statement added(db,
                    "INSERT INTO names(area, name, folded) SELECT ?1, name, filereq_fold(name) "
                    "FROM temp.seen WHERE name NOT IN (SELECT name FROM names WHERE area = ?1)");
    added.bind(1, key).run();
    done.added = Changes(db);
    db.execute("DELETE FROM temp.seen");

    // Stamped before the files are read, as the directory was: a file changed during the reading
    // no longer fits the stamp kept for it.
    Lists lists = ListsOf(root, listNames);
    // The row still holds what the last rebuild stored. For a new entry both lists are empty, so
    // an area without descriptions files skips this part.
    std::optional<Entry> before = FindEntry(db, root, area);
    if (!before || before->lists.names != lists.names || before->lists.stamps != lists.stamps) {
        // What the files say now, against what the index holds: only the differences written.
        // A name's description is the first source's that is not empty, as a listing takes it.
        struct Described {
            std::string description;
            std::size_t source;
        };
        // A position past the last source, which stands for no description. Whoever reads the
        // index must take it from the same list of sources, which holds because the list is part
        // of the entry's key.
        std::size_t none = area.descriptionsFrom.size();
        std::unordered_map<std::string, Described> merged;
        for (const DescriptionsFile& file : files) {
            std::string why;
            std::optional<FileDescriptions> list = ReadDescriptions(root, file.name, why);
            // A file that cannot be read is passed over, and the others still count.
            if (!list)
                continue;
            auto source = static_cast<std::size_t>(
                std::find(area.descriptionsFrom.begin(), area.descriptionsFrom.end(), file.source) -
                area.descriptionsFrom.begin());
            for (const auto& [folded, description] : list->byFoldedName()) {
                // If the first source has an empty text for a name and the second has "a door",
                // the row becomes "a door" with source 1, and later sources leave it alone. A name
                // with only empty texts still gets a row, with source `none`, which is how an area
                // that offers only listed files knows it is listed.
                Described& d = merged.try_emplace(folded, Described{{}, none}).first->second;
                if (d.source == none && !description.empty())
                    d = {description, source};
            }
        }
        db.execute(
            "CREATE TEMP TABLE IF NOT EXISTS parsed(folded TEXT PRIMARY KEY, description TEXT "
            "NOT NULL, source INTEGER NOT NULL) WITHOUT ROWID; DELETE FROM temp.parsed");
        {
            Statement insert(
                db, "INSERT INTO temp.parsed(folded, description, source) VALUES (?1, ?2, ?3)");
            // Names that are not in the directory are stored too. A file that arrives later then
            // finds its description here, though the descriptions files have not changed and are
            // not read again.
            for (const auto& [folded, d] : merged) {
                insert.bind(1, folded)
                    .bind(2, d.description)
                    .bind(3, static_cast<std::int64_t>(d.source))
                    .run();
                insert.reset();
            }
        }
        // Frees the memory before the comparison, which works from the temporary table alone.
        merged.clear();
        // A row that differs in its text or its source is deleted here and put in anew by the next
        // statement, so rows left as they were are not written. One changed description therefore
        // counts twice in done.described, once for each statement.
        Statement gone(db,
                       "DELETE FROM descriptions WHERE area = ?1 AND NOT EXISTS (SELECT 1 FROM "
                       "temp.parsed p WHERE p.folded = descriptions.folded AND p.description = "
                       "descriptions.description AND p.source = descriptions.source)");
        gone.bind(1, key).run();
        done.described = Changes(db);
        Statement fresh(db,
                        "INSERT INTO descriptions(area, folded, description, source) SELECT ?1, "
                        "folded, description, source FROM temp.parsed p WHERE NOT EXISTS (SELECT "
                        "1 FROM descriptions d WHERE d.area = ?1 AND d.folded = p.folded)");
        fresh.bind(1, key).run();
        done.described += Changes(db);
        db.execute("DELETE FROM temp.parsed");
    }

    std::int64_t newest = std::max(dirStamp->newest, lists.newest);
    // With a settling time of 2 s and the newest change at second 100, a reading begun at 101 is
    // not settled and will be done again, while one begun at 102 is. A stamp in the future also
    // leaves the entry unsettled.
    done.settled = newest + settle_.count() <= started;
    // Stores the stamps taken before the reading, not fresh ones, which could cover a change the
    // reading missed.
    Statement stamped(db,
                      "UPDATE areas SET dir_stamp = ?2, list_names = ?3, list_stamps = ?4, "
                      "settled = ?5 WHERE id = ?1");
    stamped.bind(1, key)
        .bind(2, dirStamp->text)
        .bind(3, lists.names)
        .bind(4, lists.stamps)
        .bind(5, std::int64_t{done.settled})
        .run();
    Statement count(db, "SELECT count(*) FROM names WHERE area = ?1");
    count.bind(1, key);
    done.names = count.step() ? static_cast<std::uint64_t>(count.integer(0)) : 0;
}

// Hands the area's names that match `pattern` to the callback, one row at a time without gathering
// them, until it returns false. `key` must come from current() for the same area, because the
// stored source numbers are positions in that area's list.
void AreaIndex::each(std::int64_t key, const FileArea& area, std::string_view pattern,
                     const std::function<bool(AreaName&&)>& each) {
    Database& db = this->db();
    // Name order, as a directory listing sorted; a pattern's literal start narrows the names
    // looked at by their folded form.
    std::size_t wild = pattern.find_first_of("*?");
    // "NEW*.ZIP" gives "new", and a pattern without wildcards is folded whole.
    std::string prefix = Folded(pattern.substr(0, wild));
    std::optional<std::string> above;
    std::string sql = "SELECT n.name, d.description, d.source FROM names n ";
    // Without wildcards the folded name is compared directly, which may still find several files
    // whose names differ only in case.
    if (wild == std::string_view::npos) {
        sql +=
            "LEFT JOIN descriptions d ON d.area = n.area AND d.folded = n.folded "
            "WHERE n.area = ?1 AND n.folded = ?2";
    } else if (!prefix.empty() && (above = AbovePrefix(prefix))) {
        // For "NEW*.ZIP" only names folded from "new" up to but not including "nex" are looked at,
        // and the match then decides on the rest of the pattern. INDEXED BY makes the statement
        // fail rather than scan the whole area if that index is missing.
        sql +=
            "INDEXED BY names_folded LEFT JOIN descriptions d ON d.area = n.area AND "
            "d.folded = n.folded WHERE n.area = ?1 AND n.folded >= ?2 AND n.folded < ?3 "
            "AND filereq_match(?4, n.name)";
    } else {
        // A pattern that begins with a wildcard gives no range, so each name of the area is
        // matched.
        sql +=
            "LEFT JOIN descriptions d ON d.area = n.area AND d.folded = n.folded "
            "WHERE n.area = ?1 AND filereq_match(?4, n.name)";
    }
    // ?5 in each: every parameter up to it may be bound, used or not.
    sql += " AND (?5 = 0 OR d.folded IS NOT NULL) ORDER BY n.name";
    Statement find(db, sql.c_str());
    find.bind(1, key).bind(2, prefix).bind(3, above.value_or("")).bind(4, pattern);
    // With listedOnly set, a name needs a row in `descriptions`; an empty text is enough.
    find.bind(5, std::int64_t{area.listedOnly});
    // The position of the archive's own description among the sources, or their number if the area
    // does not use it.
    auto archives = static_cast<std::int64_t>(std::find(area.descriptionsFrom.begin(),
                                                        area.descriptionsFrom.end(),
                                                        DescriptionSource::FileIdDiz) -
                                              area.descriptionsFrom.begin());
    auto none = static_cast<std::int64_t>(area.descriptionsFrom.size());
    while (find.step()) {
        std::int64_t from = find.isNull(2) ? none : find.integer(2);
        // The archive is to be asked only if its source comes before the one that gave the
        // description. With FileIdDiz at position 1 of three, a text from source 0 stands, while
        // one from source 2, or none at all (3), has the archive asked.
        AreaName name{find.text(0), find.isNull(1) ? std::string() : find.text(1),
                      archives != none && archives < from};
        if (!each(std::move(name)))
            break;
    }
}

// Returns one page of the names whose archives are to be asked, with what the index already holds
// of each. The caller passes the last name of one page as `after` for the next, and an empty text
// to begin. Starting from a name instead of a count keeps the place when names come or go in
// between, and no query stays open while the archives are read.
std::vector<AreaIndex::ArchiveName> AreaIndex::archiveNames(std::int64_t key, const FileArea& area,
                                                            const fs::path& root,
                                                            const std::string& after,
                                                            std::size_t limit) {
    std::vector<ArchiveName> names;
    auto archives = static_cast<std::int64_t>(std::find(area.descriptionsFrom.begin(),
                                                        area.descriptionsFrom.end(),
                                                        DescriptionSource::FileIdDiz) -
                                              area.descriptionsFrom.begin());
    auto none = static_cast<std::int64_t>(area.descriptionsFrom.size());
    if (archives == none)
        return names;
    // As each() tells askArchive: no description from a source before the archive's own.
    Statement find(db(),
                   "SELECT n.name, a.size, a.modified, a.description <> '' FROM names n "
                   "LEFT JOIN descriptions d ON d.area = n.area AND d.folded = n.folded "
                   "LEFT JOIN archives a ON a.path = ?4 || n.name "
                   "WHERE n.area = ?1 AND n.name > ?2 AND (?5 = 0 OR d.folded IS NOT NULL) "
                   "AND coalesce(d.source, ?6) > ?7 ORDER BY n.name LIMIT ?3");
    find.bind(1, key).bind(2, after).bind(3, static_cast<std::int64_t>(limit));
    // The empty component adds the closing slash, so that "/files" and "A.ZIP" join to
    // "/files/A.ZIP", the form of the paths in `archives`.
    find.bind(4, (root / "").string()).bind(5, std::int64_t{area.listedOnly});
    find.bind(6, none).bind(7, archives);
    while (find.step()) {
        ArchiveName& name = names.emplace_back();
        name.name = find.text(0);
        // Size is NOT NULL in the table, so a null here means that there is no row for this path.
        // A row found may be of an earlier state of the file, which is why its size and time are
        // handed on for comparison.
        name.held = !find.isNull(1);
        if (name.held) {
            name.size = static_cast<std::uint64_t>(find.integer(1));
            name.modified = static_cast<std::time_t>(find.integer(2));
            name.describes = find.integer(3) != 0;
        }
    }
    return names;
}

// Runs `pass` only if the area has changed since the last pass that was recorded, and otherwise
// returns the count kept from that one. An entry that is not settled is passed each time, as its
// stamps prove nothing yet.
std::uint64_t AreaIndex::passArchivesOnce(std::int64_t key, const FileArea& area,
                                          const std::function<std::uint64_t()>& pass) {
    // The stamps, and listed_only, which chooses the archives asked too (the rest of what
    // does is the entry's own key).
    constexpr const char* Now = "dir_stamp || char(10) || list_stamps || char(10) || ?2";
    Database& db = this->db();
    Statement find(db, (std::string("SELECT settled, archives_passed = ") + Now +
                        ", archives_described, " + Now + " FROM areas WHERE id = ?1")
                           .c_str());
    find.bind(1, key).bind(2, std::int64_t{area.listedOnly});
    // Without a row for the key there is nowhere to keep the result, so the pass is run and its
    // count only returned.
    if (!find.step())
        return pass();
    if (find.integer(0) != 0 && find.integer(1) != 0)
        return static_cast<std::uint64_t>(find.integer(2));
    std::string stamps = find.text(3);
    // The stamps are copied out and the query is ended first, so that it does not stay open while
    // the pass reads archives and writes to the index.
    find.reset();
    std::uint64_t described = pass();
    // Only for an area still as the pass found it, and still long enough then to be trusted.
    Statement keep(db, (std::string("UPDATE areas SET archives_passed = ?3, archives_described "
                                    "= ?4 WHERE id = ?1 AND settled = 1 AND ") +
                        Now + " = ?3")
                           .c_str());
    // If another process rebuilt the entry during the pass, its stamps no longer equal ?3 and
    // nothing is stored. The count is still returned, as it is true of what this pass saw.
    keep.bind(1, key).bind(2, std::int64_t{area.listedOnly}).bind(3, stamps);
    keep.bind(4, static_cast<std::int64_t>(described)).run();
    return described;
}

// An empty text and nullopt mean different things: the first says that the archive was read and
// describes nothing, the second that it has to be read. A file whose size or time has changed
// counts as not held.
std::optional<std::string> AreaIndex::archiveDescription(const fs::path& path, std::uint64_t size,
                                                         std::time_t modified) {
    Database& db = this->db();
    // Prepared once and kept, because this is asked for one archive after another.
    if (!findArchive_)
        findArchive_ = std::make_unique<Statement>(
            db, "SELECT description FROM archives WHERE path = ?1 AND size = ?2 AND modified = ?3");
    Statement& find = *findArchive_;
    find.reset();
    find.bind(1, path.string()).bind(2, static_cast<std::int64_t>(size));
    find.bind(3, static_cast<std::int64_t>(modified));
    std::optional<std::string> found;
    if (find.step())
        found = find.text(0);
    // Ends the query at once: left at its row, it would hold a read transaction open until the
    // next call.
    find.reset();
    return found;
}

// The path is the primary key, so the row of an earlier state of the file is replaced, and the
// table holds at most one row for each path. An empty description is worth keeping too, as it
// spares reading the archive again.
void AreaIndex::keepArchiveDescription(const fs::path& path, std::uint64_t size,
                                       std::time_t modified, const std::string& description) {
    Database& db = this->db();
    if (!keepArchive_)
        keepArchive_ = std::make_unique<Statement>(
            db,
            "INSERT OR REPLACE INTO archives (path, size, modified, description) "
            "VALUES (?1, ?2, ?3, ?4)");
    Statement& keep = *keepArchive_;
    keep.reset();
    keep.bind(1, path.string()).bind(2, static_cast<std::int64_t>(size));
    keep.bind(3, static_cast<std::int64_t>(modified)).bind(4, description).run();
    keep.reset();
}

// Groups many writes, such as one keepArchiveDescription for each archive, under a single commit
// instead of one apiece. If `work` throws, the commit is not reached.
void AreaIndex::inOneTransaction(const std::function<void()>& work) {
    Transaction whole(db());
    work();
    whole.commit();
}

}  // namespace doorhost
