#include "host/ledger/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "host/base/clock.h"

namespace doorhost {

namespace {

// `file` as an SQLite URI that opens it read-only and immutable.
std::string InspectUri(const std::filesystem::path& file) {
    std::string uri = "file:";
    for (char c : std::filesystem::absolute(file).string()) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?mode=ro&immutable=1";
}

}  // namespace

Database::Database(const std::filesystem::path& file, Access access) {
    int rc = SQLITE_OK;
    switch (access) {
        case Access::Write:
            rc = sqlite3_open_v2(file.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
            break;
        case Access::Inspect:
            rc = sqlite3_open_v2(InspectUri(file).c_str(), &db_,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
            break;
        case Access::Read:
            rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
            break;
    }
    if (rc != SQLITE_OK) {
        std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(why, rc & 0xff);
    }
    sqlite3_extended_result_codes(db_, 0);
}

Database::~Database() {
    sqlite3_close_v2(db_);
}

std::unique_ptr<Database> Database::reader() const {
    const char* file = sqlite3_db_filename(db_, "main");
    if (sqlite3_threadsafe() == 0 || file == nullptr || *file == '\0')
        return nullptr;
    auto other = std::make_unique<Database>(file, Access::Read);
    other->waitWhenBusy(busyTimeout_);
    return other;
}

void Database::waitWhenBusy(std::chrono::milliseconds timeout, std::function<bool()> giveUp) {
    busyTimeout_ = timeout;
    giveUp_ = std::move(giveUp);
    sqlite3_busy_handler(db_, &Database::OnBusy, this);
}

int Database::OnBusy(void* self, int count) {
    auto& db = *static_cast<Database*>(self);
    SteadyTime now = Now();
    if (count == 0)
        db.busySince_ = now;
    auto left = db.busyTimeout_ - (now - db.busySince_);
    if (left <= std::chrono::milliseconds(0) || db.givenUp())
        return 0;
    constexpr std::chrono::milliseconds Nap{20};  // how soon a hang-up ends the wait
    Sleep(std::min(std::chrono::ceil<std::chrono::milliseconds>(left), Nap));
    return 1;
}

void Database::fail(int code) const {
    throw SqliteError(sqlite3_errmsg(db_), code & 0xff);
}

void Database::execute(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

bool Database::truncateWal() {
    sqlite3_busy_handler(db_, nullptr, nullptr);
    int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_handler(db_, &Database::OnBusy, this);
    return rc == SQLITE_OK;
}

std::int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK)
        db_.fail(rc);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK)
        db_.fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    int rc =
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        db_.fail(rc);
    return *this;
}

Statement& Statement::bindNull(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK)
        db_.fail(rc);
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(stmt_);
    db_.fail(rc);
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const {
    const unsigned char* s = sqlite3_column_text(stmt_, column);
    if (s == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(s),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Statement::view(int column) const {
    const unsigned char* s = sqlite3_column_text(stmt_, column);
    if (s == nullptr)
        return {};
    return {reinterpret_cast<const char*>(s),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(Database& db) : db_(db) {
    db_.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (open_)
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.execute("COMMIT");
    open_ = false;
}

}  // namespace doorhost
