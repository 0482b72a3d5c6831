// A small RAII face of SQLite: a connection, a prepared statement with bound parameters, and a
// transaction that rolls back unless committed. Every fault is a SqliteError with SQLite's own
// words, so a caller reports one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace doorhost {

class SqliteError : public std::runtime_error {
  public:
    SqliteError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }  // SQLite's primary result code

  private:
    int code_;
};

class Database {
  public:
    enum class Access {
        Write,    // created if needed
        Inspect,  // read only, and as an immutable file: no lock, no journal, no -shm made
        Read,     // read only, beside writers (WAL lets readers go on while one writes)
    };
    // Opens (creating it if needed) the database file.
    explicit Database(const std::filesystem::path& file, Access access = Access::Write);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A statement that finds the database locked waits for it up to `timeout`, in short
    // sleeps, and gives up at once when `giveUp` (if set) says so: a node whose caller hung
    // up does not wait for another's lock.
    void waitWhenBusy(std::chrono::milliseconds timeout, std::function<bool()> giveUp = {});
    bool givenUp() const { return giveUp_ && giveUp_(); }
    // Another connection to this one's file for another thread, read only (Access::Read),
    // that waits as long when busy; the give-up test stays with this one, whose thread it may
    // belong to. None when this one has no file (in memory) or SQLite was built without
    // threads.
    std::unique_ptr<Database> reader() const;

    // Statements without parameters and without rows: pragmas, schema.
    void execute(const char* sql);
    // Copies the WAL into the file and cuts it to nothing, without waiting: false when
    // another connection reads or writes, and the WAL is left whole or partly copied.
    bool truncateWal();
    std::int64_t lastInsertId() const;
    sqlite3* handle() const { return db_; }
    // Throws SqliteError with SQLite's words for the last fault.
    [[noreturn]] void fail(int code) const;

  private:
    static int OnBusy(void* self, int count);

    sqlite3* db_ = nullptr;
    std::chrono::milliseconds busyTimeout_{0};
    std::function<bool()> giveUp_;
    std::chrono::steady_clock::time_point busySince_;
};

class Statement {
  public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in "?1".
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bindNull(int index);
    // True while there is a row to read; false once done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // For another run with other parameters.
    void reset();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    // The text without a copy, until the next step or reset.
    std::string_view view(int column) const;
    bool isNull(int column) const;

  private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE: the write lock is taken at once, so that a writer waits for the others in
// the busy time-out instead of failing when a read would turn into a write.
class Transaction {
  public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Database& db_;
    bool open_ = true;
};

}  // namespace doorhost
