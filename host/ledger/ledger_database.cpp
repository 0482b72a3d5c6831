#include "host/ledger/ledger_database.h"

#include <sqlite3.h>

#include <cstdint>
#include <system_error>

#include "host/base/regular_file.h"
#include "host/ledger/sqlite_ledger.h"

namespace doorhost {
namespace fs = std::filesystem;

LedgerDatabase::LedgerDatabase(fs::path file, Warn warn, std::chrono::milliseconds busyTimeout)
    : file_(std::move(file)), warn_(std::move(warn)), busyTimeout_(busyTimeout) {}

bool LedgerDatabase::open() {
    if (tried_)
        return db_ != nullptr;
    tried_ = true;
    try {
        // The directory's own failure is the reason: SQLite's open after it would not say it.
        std::error_code ec;
        if (file_.has_parent_path() && !fs::create_directories(file_.parent_path(), ec) && ec)
            throw std::system_error(ec, "cannot make " + file_.parent_path().string());
        // SQLite would open a FIFO or a device as a database, fail at the first read as a
        // "disk I/O error", and leave its journal beside it.
        if (std::string kind = NotARegularFile(file_); !kind.empty())
            throw SqliteError(kind, SQLITE_CANTOPEN);
        db_ = OpenLedgerDatabase(file_, busyTimeout_, SqliteLedger::SchemaVersion, giveUp_);
    } catch (const std::exception& e) {
        tell("cannot open it", e);
    }
    return db_ != nullptr;
}

LedgerDatabase::~LedgerDatabase() = default;

void LedgerDatabase::tell(const char* doing, const std::exception& e) {
    if (warn_)
        warn_("ledger " + file_.string() + ": " + doing + ": " + e.what());
}

DailyUse CountedUse(Statement& count) {
    DailyUse use;
    if (count.step()) {
        use.files = static_cast<std::uint64_t>(count.integer(0));
        use.bytes = static_cast<std::uint64_t>(count.integer(1));
    }
    return use;
}

}  // namespace doorhost
