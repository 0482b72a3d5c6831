#include "host/ledger/sqlite_ledger.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

#include "host/base/clock.h"
#include "host/base/regular_file.h"
#include "host/ledger/batch_links.h"
#include "host/node/private_directory.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

// Each step takes the schema from version i to i + 1; a step, once released, never changes.
constexpr const char* Migrations[] = {
    // 1: the three tables.
    "CREATE TABLE sessions ("
    "  id INTEGER PRIMARY KEY,"
    "  caller TEXT NOT NULL,"
    "  node INTEGER NOT NULL,"
    "  started INTEGER NOT NULL,"  // Unix time
    "  ended INTEGER,"
    "  status INTEGER,"
    "  how TEXT);"
    "CREATE TABLE requests ("
    "  id INTEGER PRIMARY KEY,"
    "  session INTEGER NOT NULL REFERENCES sessions(id),"
    "  at INTEGER NOT NULL,"
    "  line TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  result TEXT NOT NULL,"
    "  kind TEXT NOT NULL);"
    "CREATE TABLE files ("
    "  id INTEGER PRIMARY KEY,"
    "  session INTEGER NOT NULL REFERENCES sessions(id),"
    "  at INTEGER NOT NULL,"
    "  direction TEXT NOT NULL CHECK (direction IN ('down', 'up')),"
    "  area TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  bytes INTEGER NOT NULL,"
    "  outcome TEXT NOT NULL,"
    "  why TEXT NOT NULL DEFAULT '');",
    // 2: what the quotas and the report look up, so they stay quick as the ledger grows.
    "CREATE INDEX sessions_by_caller ON sessions (caller COLLATE NOCASE, started);"
    "CREATE INDEX files_by_session ON files (session);"
    "CREATE INDEX files_by_time ON files (at);"
    "CREATE INDEX requests_by_time ON requests (at);",
    // 3: mailers' file requests (doorhost srif), by the remote's main address, and the files
    // each response list named.
    "CREATE TABLE mailer_requests ("
    "  id INTEGER PRIMARY KEY,"
    "  at INTEGER NOT NULL,"    // Unix time
    "  address TEXT NOT NULL,"  // the remote's main address: 2:5020/1@fidonet
    "  sysop TEXT NOT NULL,"
    "  protected INTEGER NOT NULL,"         // 1: a session with a password
    "  listed INTEGER NOT NULL,"            // 1: the system is in a nodelist
    "  lines INTEGER NOT NULL,"             // of the request list
    "  refusal TEXT NOT NULL DEFAULT '');"  // why it was not answered; '': it was
    "CREATE TABLE mailer_files ("
    "  id INTEGER PRIMARY KEY,"
    "  request INTEGER NOT NULL REFERENCES mailer_requests(id),"
    "  area TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  bytes INTEGER NOT NULL);"
    "CREATE INDEX mailer_requests_by_address ON mailer_requests (address, at);"
    "CREATE INDEX mailer_requests_by_time ON mailer_requests (at);"
    "CREATE INDEX mailer_files_by_request ON mailer_files (request);",
    // 4: a request line's outcome as columns, not words; a mailer's lines beside a caller's;
    // the magic name that sent a file.
    "ALTER TABLE requests ADD COLUMN reason TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE requests ADD COLUMN detail TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE requests ADD COLUMN how TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE requests ADD COLUMN area TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE requests ADD COLUMN file TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE requests ADD COLUMN files INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE requests ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE requests ADD COLUMN ignored TEXT NOT NULL DEFAULT '';"
    // Older rows were classed by their words, wrongly for a magic name and a name under an
    // unknown area; their reason is the class they had.
    "UPDATE requests SET kind = 'found', how = 'magic' WHERE kind = 'not found' "
    "  AND result LIKE 'magic %' AND result NOT LIKE 'magic %: nothing to send now%' "
    "  AND result NOT LIKE 'magic %, refused: %' AND result NOT LIKE 'magic %, over %' "
    "  AND result NOT LIKE 'magic %, already requested%';"
    "UPDATE requests SET kind = 'refused', reason = 'unknown area' "
    "  WHERE result LIKE 'not looked up: unknown area %';"
    "UPDATE requests SET reason = kind, kind = 'refused' "
    "  WHERE kind IN ('refused', 'over a limit') AND reason = '';"
    "ALTER TABLE files ADD COLUMN magic TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE mailer_files ADD COLUMN magic TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE mailer_lines ("
    "  id INTEGER PRIMARY KEY,"
    "  request INTEGER NOT NULL REFERENCES mailer_requests(id),"
    "  at INTEGER NOT NULL,"
    "  line TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  result TEXT NOT NULL,"
    "  kind TEXT NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  detail TEXT NOT NULL,"
    "  how TEXT NOT NULL,"
    "  area TEXT NOT NULL,"
    "  file TEXT NOT NULL,"
    "  files INTEGER NOT NULL,"
    "  bytes INTEGER NOT NULL,"
    "  ignored TEXT NOT NULL);"
    "CREATE INDEX mailer_lines_by_time ON mailer_lines (at);",
    // 5: what the report reads, in the order it groups the rows and with the columns it
    // counts, so that it reads the index alone; the files of a session with what the quotas
    // and the report count of them. The id after the time keeps the rows of a name in the
    // order they were written, as before, so the report shows the name as it did.
    "CREATE INDEX requests_by_folded_name ON requests (lower(name), at, id, kind, name, session);"
    "CREATE INDEX requests_by_kind ON requests (kind, at, result);"
    "CREATE INDEX files_by_name ON files (area, name, at, direction, outcome, bytes);"
    "DROP INDEX files_by_session;"
    "CREATE INDEX files_by_session ON files (session, direction, outcome, bytes);",
    // 6: batch links (doorhost web): a hash of each token, never the token, the uses it
    // allows and has had, and the bytes it served.
    "CREATE TABLE links ("
    "  id INTEGER PRIMARY KEY,"
    "  session INTEGER NOT NULL REFERENCES sessions(id),"
    "  token_hash TEXT NOT NULL UNIQUE,"
    "  created INTEGER NOT NULL,"  // Unix time
    "  expires INTEGER NOT NULL,"
    "  uses INTEGER NOT NULL,"
    "  used INTEGER NOT NULL DEFAULT 0,"
    "  last_used INTEGER,"
    "  bytes_served INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE link_files ("
    "  id INTEGER PRIMARY KEY,"
    "  link INTEGER NOT NULL REFERENCES links(id),"
    "  area TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  path TEXT NOT NULL,"
    "  bytes INTEGER NOT NULL);"
    "CREATE INDEX links_by_session ON links (session);"
    "CREATE INDEX link_files_by_link ON link_files (link);",
    // 7: wrong passwords, of a caller's session or of a mailer's remote by its main address,
    // counted against them for the rest of the day.
    "CREATE TABLE wrong_passwords ("
    "  id INTEGER PRIMARY KEY,"
    "  at INTEGER NOT NULL,"  // Unix time
    "  session INTEGER REFERENCES sessions(id),"
    "  address TEXT NOT NULL DEFAULT '',"
    "  count INTEGER NOT NULL);"
    "CREATE INDEX wrong_passwords_by_session ON wrong_passwords (session);"
    "CREATE INDEX wrong_passwords_by_address ON wrong_passwords (address, at);",
    // 8: what a caller's last batch left unsent, for his next call on any node.
    "CREATE TABLE unsent ("
    "  id INTEGER PRIMARY KEY,"
    "  caller TEXT NOT NULL,"
    "  session INTEGER NOT NULL REFERENCES sessions(id),"
    "  area TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  bytes INTEGER NOT NULL);"
    "CREATE INDEX unsent_by_caller ON unsent (caller COLLATE NOCASE);",
    // 9: the report reads each table's rows of its days once, in the order they were written,
    // from an index that holds every column it counts, and groups them itself; the indexes
    // it grouped by before go.
    "CREATE INDEX requests_for_report ON requests (at, id, session, kind, reason, name);"
    "CREATE INDEX files_for_report ON files (at, direction, outcome, area, name, magic, bytes);"
    "CREATE INDEX sessions_for_report ON sessions (started, id, caller);"
    "DROP INDEX requests_by_folded_name;"
    "DROP INDEX requests_by_kind;"
    "DROP INDEX files_by_name;",
};
static_assert(std::size(Migrations) == SqliteLedger::SchemaVersion);

int UserVersion(Database& db) {
    Statement version(db, "PRAGMA user_version");
    return version.step() ? static_cast<int>(version.integer(0)) : 0;
}

}  // namespace

void InsertRequestLines(Database& db, const char* table, const char* owner, std::int64_t id,
                        std::int64_t at, const std::vector<LedgerRequest>& lines) {
    // The names are ours, never a caller's text.
    Statement insert(db, (std::string("INSERT INTO ") + table + " (" + owner +
                          ", at, line, name, result, kind, reason, detail, how, area, file, "
                          "files, bytes, ignored) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)")
                             .c_str());
    for (const LedgerRequest& line : lines) {
        insert.bind(1, id).bind(2, at).bind(3, line.line).bind(4, line.name);
        insert.bind(5, line.result).bind(6, RequestKindName(line.kind));
        insert.bind(7, RowOf(line.reason).stored).bind(8, line.detail);
        insert.bind(9, FoundHowName(line.how)).bind(10, line.area).bind(11, line.file);
        insert.bind(12, static_cast<std::int64_t>(line.files));
        insert.bind(13, static_cast<std::int64_t>(line.bytes));
        insert.bind(14, IgnoredNames(line.ignored)).run();
    }
}

std::time_t StartOfLocalDay(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

namespace {

// The ledger's schema version, refused when no doorhost writes it or a newer one does.
int KnownVersion(Database& db) {
    int found = UserVersion(db);
    if (found < 0)
        throw SqliteError("its schema version " + std::to_string(found) + " is none of ours",
                          SQLITE_ERROR);
    if (found > SqliteLedger::SchemaVersion)
        throw SqliteError("its schema is version " + std::to_string(found) +
                              ", newer than this doorhost's " +
                              std::to_string(SqliteLedger::SchemaVersion),
                          SQLITE_ERROR);
    return found;
}

// After each commit, in place of SQLite's checkpoint at 1000 pages. That one copies the WAL but
// leaves it to the next writer of the same open file to start it again; with the WAL kept and
// no node open, the next session rebuilds the WAL's index from the whole WAL at its start, as
// if nothing were copied, and writes after it: the WAL grew by each session without end, and
// each session's start read it all. Cut, it costs one checkpoint's fdatasync every few dozen
// sessions; with another node reading, the next commit tries again.
int CutLongWal(void* db, sqlite3*, const char*, int pages) {
    if (pages >= LedgerWalPages)
        static_cast<Database*>(db)->truncateWal();
    return SQLITE_OK;
}

void Prepare(Database& db, int upToVersion) {
    // A file that is no database says so here, at the first read.
    int found = KnownVersion(db);
    db.execute("PRAGMA journal_mode = WAL");
    // A commit is then a write to the WAL and no fdatasync: it survives the node's crash or
    // kill (the kernel has the pages), and the database stays whole through a power loss,
    // which may take only the last few sessions' rows. A ledger of calls can bear that; a
    // caller's daily limit is counted a little short at worst.
    db.execute("PRAGMA synchronous = NORMAL");
    // The WAL stays between sessions, and the last node to close does not checkpoint: each
    // session would otherwise make the WAL anew and sync it, the WAL and the database (three
    // fdatasync). The WAL is cut when it reaches LedgerWalPages, by the node that commits then.
    int persist = 1;
    sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_hook(db.handle(), CutLongWal, &db);
    db.execute("PRAGMA foreign_keys = ON");
    if (found < upToVersion) {
        Transaction migration(db);
        // Another node may have migrated it while this one waited for the lock.
        for (int v = std::max(UserVersion(db), 0); v < upToVersion && v < std::ssize(Migrations);
             ++v)
            db.execute(Migrations[v]);
        // A number of ours, not a caller's text: pragmas take no parameters.
        db.execute(("PRAGMA user_version = " + std::to_string(upToVersion)).c_str());
        migration.commit();
    }
}

}  // namespace

namespace {

int InspectedVersion(Database& db) {
    int found = KnownVersion(db);
    // A file that is no database says so at its first read.
    Statement tables(db, "SELECT count(*) FROM sqlite_master");
    tables.step();
    return found;
}

}  // namespace

int InspectLedgerDatabase(const fs::path& file) {
    if (std::string kind = NotARegularFile(file); !kind.empty())
        throw SqliteError(kind, SQLITE_CANTOPEN);
    std::error_code ec;
    fs::path wal = file.string() + "-wal";
    if (std::uintmax_t size = fs::file_size(wal, ec); ec || size == 0) {
        Database db(file, Database::Access::Inspect);
        return InspectedVersion(db);
    }
    // What the last sessions wrote may still be in the WAL, which only a connection that may
    // write beside it reads: a private copy of the two is read instead.
    std::string why;
    std::unique_ptr<PrivateDirectory> dir = PrivateDirectory::Make("doorhost-check-", why);
    if (dir == nullptr)
        throw SqliteError("no private directory to read it in: " + why, SQLITE_CANTOPEN);
    fs::path copy = dir->path() / "filereq.db";
    fs::copy_file(file, copy, ec);
    if (!ec)
        fs::copy_file(wal, copy.string() + "-wal", ec);
    if (ec)
        throw SqliteError("cannot read it: " + ec.message(), SQLITE_CANTOPEN);
    Database db(copy);
    return InspectedVersion(db);
}

std::unique_ptr<Database> OpenLedgerDatabase(const fs::path& file,
                                             std::chrono::milliseconds busyTimeout, int upToVersion,
                                             std::function<bool()> giveUp) {
    auto db = std::make_unique<Database>(file);
    db->waitWhenBusy(busyTimeout, std::move(giveUp));
    // Nodes that find a new file at once all turn it to WAL: SQLite answers "busy" at once,
    // without waiting, to all but one of them, so they wait here and try again.
    SteadyTime deadline = Now() + busyTimeout;
    for (unsigned attempt = 1;; ++attempt) {
        try {
            Prepare(*db, upToVersion);
            return db;
        } catch (const SqliteError& e) {
            if (e.code() != SQLITE_BUSY || Now() >= deadline || db->givenUp())
                throw;
        }
        Sleep(std::chrono::milliseconds(1 + (attempt * 7) % 20));
    }
}

SqliteLedger::SqliteLedger(fs::path file, Warn warn, Options options)
    : options_(std::move(options)), db_(std::move(file), std::move(warn), options_.busyTimeout) {
    db_.giveUpWaitingWhen(options_.giveUp);
}

SqliteLedger::~SqliteLedger() = default;

std::time_t SqliteLedger::now() const {
    return options_.clock ? options_.clock() : WallNow();
}

bool SqliteLedger::startSession(std::string_view caller, int node) {
    if (db_.failed())
        return false;
    started_ = true;
    session_ = 0;
    caller_ = std::string(caller);
    node_ = node;
    startedAt_ = now();
    return true;
}

void SqliteLedger::recordSession(Database& db) {
    if (!started_ || session_ != 0)
        return;
    Statement insert(db, "INSERT INTO sessions (caller, node, started) VALUES (?1, ?2, ?3)");
    insert.bind(1, caller_).bind(2, node_).bind(3, static_cast<std::int64_t>(startedAt_)).run();
    session_ = db.lastInsertId();
}

bool SqliteLedger::endSession(int status, std::string_view how) {
    if (started_ && session_ == 0)
        // Nothing named it: the whole row in one write.
        return db_.guard("cannot record the session", [&](Database& db) {
            Statement insert(db,
                             "INSERT INTO sessions (caller, node, started, ended, status, how) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            insert.bind(1, caller_).bind(2, node_).bind(3, static_cast<std::int64_t>(startedAt_));
            insert.bind(4, static_cast<std::int64_t>(now())).bind(5, status).bind(6, how).run();
            session_ = db.lastInsertId();
        });
    return db_.guard("cannot record the end of the session", [&](Database& db) {
        Transaction t(db);
        Statement end(db, "UPDATE sessions SET ended = ?1, status = ?2, how = ?3 WHERE id = ?4");
        end.bind(1, static_cast<std::int64_t>(now())).bind(2, status).bind(3, how);
        end.bind(4, session_).run();
        // Those that were going when the session ended may have reached the caller: they
        // stay counted. Those only reserved never went.
        Statement interrupted(db,
                              "UPDATE files SET outcome = CASE outcome "
                              "WHEN 'sending' THEN 'interrupted' ELSE 'released' END "
                              "WHERE session = ?1 AND outcome IN ('sending', 'reserved')");
        interrupted.bind(1, session_).run();
        t.commit();
    });
}

bool SqliteLedger::requests(const std::vector<LedgerRequest>& lines) {
    return db_.guard("cannot record the request lines", [&](Database& db) {
        Transaction t(db);
        recordSession(db);
        InsertRequestLines(db, "requests", "session", session_, static_cast<std::int64_t>(now()),
                           lines);
        t.commit();
    });
}

std::optional<Ledger::Reservation> SqliteLedger::reserve(std::optional<DailyUse> decidedOn,
                                                         const std::vector<LedgerFile>& files,
                                                         std::uint64_t wrongPasswords) {
    Reservation reserved;
    bool ok = db_.guard("cannot reserve the files to send", [&](Database& db) {
        // The count and the reservation in one write transaction: a node that decides at the
        // same time waits for it, and then counts these.
        Transaction t(db);
        reserved.today = countToday(db);
        if (decidedOn && *decidedOn != reserved.today)
            return;
        recordSession(db);
        Statement insert(db,
                         "INSERT INTO files "
                         "(session, at, direction, area, name, bytes, outcome, magic) "
                         "VALUES (?1, ?2, 'down', ?3, ?4, ?5, 'reserved', ?6)");
        auto at = static_cast<std::int64_t>(now());
        if (wrongPasswords > 0) {
            Statement wrong(db,
                            "INSERT INTO wrong_passwords (at, session, count) VALUES (?1, ?2, ?3)");
            wrong.bind(1, at).bind(2, session_);
            wrong.bind(3, static_cast<std::int64_t>(wrongPasswords)).run();
        }
        std::vector<std::int64_t> ids;
        for (const LedgerFile& file : files) {
            insert.bind(1, session_).bind(2, at).bind(3, file.area).bind(4, file.name);
            insert.bind(5, static_cast<std::int64_t>(file.bytes)).bind(6, file.magic).run();
            ids.push_back(db.lastInsertId());
        }
        t.commit();
        reserved.ids = std::move(ids);
    });
    if (!ok)
        return std::nullopt;
    return reserved;
}

bool SqliteLedger::markReserved(const std::vector<std::int64_t>& ids, const char* outcome,
                                const char* doing) {
    if (ids.empty())
        return true;
    return db_.guard(doing, [&](Database& db) {
        Transaction t(db);
        Statement update(db,
                         "UPDATE files SET outcome = ?1 WHERE id = ?2 AND outcome = 'reserved'");
        for (std::int64_t id : ids) update.bind(1, outcome).bind(2, id).run();
        t.commit();
    });
}

bool SqliteLedger::release(const std::vector<std::int64_t>& ids) {
    return markReserved(ids, "released", "cannot release the files not sent");
}

bool SqliteLedger::sending(const std::vector<std::int64_t>& ids) {
    return markReserved(ids, "sending", "cannot record the files to send");
}

bool SqliteLedger::downloaded(std::int64_t id, bool sent, std::uint64_t bytes,
                              std::string_view why) {
    return batchDownloaded({{id, sent, bytes, std::string(why)}});
}

bool SqliteLedger::batchDownloaded(const std::vector<Downloaded>& files) {
    if (files.empty())
        return true;
    // One commit for the batch: one each was most of the wait between a batch of small
    // files and the menu.
    return db_.guard("cannot record the files sent", [&](Database& db) {
        Transaction t(db);
        Statement update(db, "UPDATE files SET outcome = ?1, bytes = ?2, why = ?3 WHERE id = ?4");
        for (const Downloaded& f : files) {
            update.bind(1, f.sent ? "sent" : "failed").bind(2, static_cast<std::int64_t>(f.bytes));
            update.bind(3, f.why).bind(4, f.id).run();
        }
        t.commit();
    });
}

bool SqliteLedger::uploaded(const LedgerFile& file, std::string_view outcome) {
    return db_.guard("cannot record an upload", [&](Database& db) {
        Transaction t(db);
        recordSession(db);
        Statement insert(db,
                         "INSERT INTO files (session, at, direction, area, name, bytes, outcome) "
                         "VALUES (?1, ?2, 'up', ?3, ?4, ?5, ?6)");
        insert.bind(1, session_).bind(2, static_cast<std::int64_t>(now())).bind(3, file.area);
        insert.bind(4, file.name).bind(5, static_cast<std::int64_t>(file.bytes)).bind(6, outcome);
        insert.run();
        t.commit();
    });
}

std::optional<std::string> SqliteLedger::linked(const std::vector<LinkedFile>& files,
                                                const LinkTerms& terms) {
    std::string token;
    bool ok = db_.guard("cannot keep the batch link", [&](Database& db) {
        recordSession(db);
        token = GrantLink(db, session_, now(), files, terms);
    });
    if (!ok)
        return std::nullopt;
    return token;
}

DailyUse SqliteLedger::countToday(Database& db) {
    // What went over the line counts: a file that failed midway counts its bytes, not as a file.
    Statement count(db,
                    "SELECT count(*) FILTER (WHERE f.outcome <> 'failed'), "
                    "coalesce(sum(f.bytes), 0) FROM files f "
                    "JOIN sessions s ON s.id = f.session "
                    "WHERE s.caller = ?1 COLLATE NOCASE AND f.direction = 'down' "
                    "AND f.outcome IN ('reserved', 'sending', 'sent', 'interrupted', 'failed') "
                    "AND f.at >= ?2");
    std::time_t midnight = StartOfLocalDay(now());
    count.bind(1, caller_).bind(2, static_cast<std::int64_t>(midnight));
    DailyUse use = CountedUse(count);
    AddLinkedUse(db, caller_, midnight, now(), use);
    Statement wrong(db,
                    "SELECT coalesce(sum(w.count), 0) FROM wrong_passwords w "
                    "JOIN sessions s ON s.id = w.session "
                    "WHERE s.caller = ?1 COLLATE NOCASE AND w.at >= ?2");
    wrong.bind(1, caller_).bind(2, static_cast<std::int64_t>(midnight));
    if (wrong.step())
        use.wrongPasswords = static_cast<std::uint64_t>(wrong.integer(0));
    return use;
}

bool SqliteLedger::keepUnsent(const std::vector<LedgerFile>& files) {
    return db_.guard("cannot keep what a batch left unsent", [&](Database& db) {
        Transaction t(db);
        recordSession(db);
        Statement drop(db, "DELETE FROM unsent WHERE caller = ?1 COLLATE NOCASE");
        drop.bind(1, caller_).run();
        Statement insert(db,
                         "INSERT INTO unsent (caller, session, area, name, bytes) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)");
        for (const LedgerFile& file : files) {
            insert.bind(1, caller_).bind(2, session_).bind(3, file.area).bind(4, file.name);
            insert.bind(5, static_cast<std::int64_t>(file.bytes)).run();
        }
        t.commit();
    });
}

std::optional<std::vector<LedgerFile>> SqliteLedger::unsent() {
    std::vector<LedgerFile> files;
    // Asked before the first screen: a ledger not made yet is not made for it.
    if (!db_.there())
        return files;
    bool ok = db_.guard("cannot read what a batch left unsent", [&](Database& db) {
        Statement select(db,
                         "SELECT area, name, bytes FROM unsent WHERE caller = ?1 COLLATE NOCASE "
                         "ORDER BY id");
        select.bind(1, caller_);
        while (select.step())
            files.push_back(
                {select.text(0), select.text(1), static_cast<std::uint64_t>(select.integer(2))});
    });
    if (!ok)
        return std::nullopt;
    return files;
}

std::optional<DailyUse> SqliteLedger::usedToday() {
    DailyUse use;
    bool ok =
        db_.guard("cannot count today's downloads", [&](Database& db) { use = countToday(db); });
    if (!ok)
        return std::nullopt;
    return use;
}

}  // namespace doorhost
