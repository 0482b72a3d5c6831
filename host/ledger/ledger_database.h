// The ledger's database as the door and the mailers' processor use it: its first fault is one
// line, and every use after it is refused in silence, so the session or the request goes on
// without it.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/ledger/ledger.h"
#include "host/ledger/sqlite.h"

namespace doorhost {

class LedgerDatabase {
  public:
    using Warn = std::function<void(const std::string&)>;

    // Opens `file` (its directory made when missing); never throws.
    LedgerDatabase(std::filesystem::path file, Warn warn, std::chrono::milliseconds busyTimeout);
    ~LedgerDatabase();
    LedgerDatabase(const LedgerDatabase&) = delete;
    LedgerDatabase& operator=(const LedgerDatabase&) = delete;

    bool usable() const { return db_ != nullptr; }

    // Runs `work(database)`; false, with `doing` in the warning of the first fault, when it
    // throws or the database faulted before.
    template <typename F>
    bool guard(const char* doing, F&& work) {
        if (db_ == nullptr)
            return false;
        try {
            work(*db_);
            return true;
        } catch (const std::exception& e) {
            tell(doing, e);
        }
        db_.reset();
        return false;
    }

  private:
    void tell(const char* doing, const std::exception& e);

    std::filesystem::path file_;
    Warn warn_;
    std::unique_ptr<Database> db_;
};

// The files and bytes of a statement that counts them in its first two columns.
DailyUse CountedUse(Statement& count);

}  // namespace doorhost
