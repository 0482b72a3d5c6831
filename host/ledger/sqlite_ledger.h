// The ledger in an SQLite file that every node shares and the sysop can open himself: WAL, so
// readers never wait for a writer, and a busy time-out, so writers wait for each other. It is
// opened, and the session's row written, at the first use that needs them, or at the
// session's end: the caller's first screen never waits for the disk.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ledger/ledger.h"
#include "host/ledger/ledger_database.h"
#include "host/ledger/sqlite.h"

namespace doorhost {

class SqliteLedger final : public Ledger {
  public:
    static constexpr int SchemaVersion = 9;
    using Clock = std::function<std::time_t()>;
    using Warn = LedgerDatabase::Warn;
    struct Options {
        std::chrono::milliseconds busyTimeout{10000};
        Clock clock;  // empty: the system's
        // Asked while another node holds the ledger locked: true ends the wait at once (the
        // caller hung up, a signal ends the node), and the call answers false.
        std::function<bool()> giveUp = nullptr;
    };

    // Never throws: a ledger that cannot be opened is one `warn` line at its first use, and
    // every call after it answers false.
    SqliteLedger(std::filesystem::path file, Warn warn, Options options);
    SqliteLedger(std::filesystem::path file, Warn warn)
        : SqliteLedger(std::move(file), std::move(warn), Options{}) {}
    ~SqliteLedger() override;

    bool usable() { return db_.usable(); }

    bool startSession(std::string_view caller, int node) override;
    bool endSession(int status, std::string_view how) override;
    bool requests(const std::vector<LedgerRequest>& lines) override;
    std::optional<Reservation> reserve(std::optional<DailyUse> decidedOn,
                                       const std::vector<LedgerFile>& files,
                                       std::uint64_t wrongPasswords = 0) override;
    bool release(const std::vector<std::int64_t>& ids) override;
    bool sending(const std::vector<std::int64_t>& ids) override;
    bool downloaded(std::int64_t id, bool sent, std::uint64_t bytes, std::string_view why) override;
    bool batchDownloaded(const std::vector<Downloaded>& files) override;
    bool uploaded(const LedgerFile& file, std::string_view outcome) override;
    bool keepUnsent(const std::vector<LedgerFile>& files) override;
    std::optional<std::vector<LedgerFile>> unsent() override;
    std::optional<DailyUse> usedToday() override;
    std::optional<std::string> linked(const std::vector<LinkedFile>& files,
                                      const LinkTerms& terms) override;

  private:
    std::time_t now() const;
    // The session's row, written before the first row that names it.
    void recordSession(Database& db);
    DailyUse countToday(Database& db);
    bool markReserved(const std::vector<std::int64_t>& ids, const char* outcome, const char* doing);

    Options options_;
    LedgerDatabase db_;
    bool started_ = false;
    std::int64_t session_ = 0;  // 0: its row is not written yet
    std::string caller_;
    int node_ = 0;
    std::time_t startedAt_ = 0;
};

// A commit that leaves the WAL this long (in pages) copies it into the file and cuts it.
inline constexpr int LedgerWalPages = 100;

// Opens `file` for the ledger: busy time-out, WAL, the schema brought up to date in one
// transaction. Throws SqliteError.
std::unique_ptr<Database> OpenLedgerDatabase(const std::filesystem::path& file,
                                             std::chrono::milliseconds busyTimeout,
                                             int upToVersion = SqliteLedger::SchemaVersion,
                                             std::function<bool()> giveUp = {});

// Request lines into `table` ("requests", "mailer_lines"), each owned by the row `id` of its
// `owner` column ("session", "request").
void InsertRequestLines(Database& db, const char* table, const char* owner, std::int64_t id,
                        std::int64_t at, const std::vector<LedgerRequest>& lines);

// The schema version of the ledger in `file`, read without changing a byte of it or beside
// it (for doorhost check). Throws SqliteError for a file that is no ledger of ours.
int InspectLedgerDatabase(const std::filesystem::path& file);

// The start of the local day that holds `t`.
std::time_t StartOfLocalDay(std::time_t t);

}  // namespace doorhost
