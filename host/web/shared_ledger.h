// The ledger as the web server's threads share it: one connection, one user at a time (each
// use is a statement or two), its first fault told and the request answered 500.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "host/ledger/sqlite.h"

namespace doorhost {

class SharedLedger {
  public:
    // Throws SqliteError when the ledger cannot be opened.
    explicit SharedLedger(const std::filesystem::path& file);

    template <typename F>
    auto with(F&& work) {
        std::lock_guard lock(mutex_);
        return work(*db_);
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<Database> db_;
};

}  // namespace doorhost
