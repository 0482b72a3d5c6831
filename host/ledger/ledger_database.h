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
#include <system_error>

#include "host/ledger/ledger.h"
#include "host/ledger/sqlite.h"

namespace doorhost {

class LedgerDatabase {
  public:
    using Warn = std::function<void(const std::string&)>;

    // Opened at the first use, not here, so that a session's first screen never waits for
    // the ledger; never throws.
    LedgerDatabase(std::filesystem::path file, Warn warn, std::chrono::milliseconds busyTimeout);
    ~LedgerDatabase();
    LedgerDatabase(const LedgerDatabase&) = delete;
    LedgerDatabase& operator=(const LedgerDatabase&) = delete;

    // While another node holds it locked, `giveUp` is asked whether to wait on.
    void giveUpWaitingWhen(std::function<bool()> giveUp) { giveUp_ = std::move(giveUp); }
    // Opens it if that was not tried yet.
    bool usable() { return open(); }
    // It was opened and then faulted, or could not be opened.
    bool failed() const { return tried_ && db_ == nullptr; }
    // It is open, or its file is there to open: a ledger that is not there yet holds nothing.
    bool there() const {
        std::error_code ec;
        return db_ != nullptr || std::filesystem::exists(file_, ec);
    }

    // Runs `work(database)`; false, with `doing` in the warning of the first fault, when it
    // throws or the database faulted before.
    template <typename F>
    bool guard(const char* doing, F&& work) {
        if (!open())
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
    bool open();
    void tell(const char* doing, const std::exception& e);

    std::filesystem::path file_;
    Warn warn_;
    std::chrono::milliseconds busyTimeout_;
    std::function<bool()> giveUp_;
    bool tried_ = false;
    std::unique_ptr<Database> db_;
};

// The files and bytes of a statement that counts them in its first two columns.
DailyUse CountedUse(Statement& count);

}  // namespace doorhost
