// Mailers' file requests (doorhost srif) in the ledger beside the callers' sessions: a row per
// request by the remote's main address, and one per file its response list named. The remote's
// daily limits count what was listed, since the mailer sends after the processor has ended.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/ledger/ledger.h"
#include "host/ledger/ledger_database.h"

namespace doorhost {

struct MailerRequest {
    std::string address;  // the remote's main address, as "2:5020/1@fidonet"
    std::string sysop;
    bool protectedSession = false;
    bool listed = false;                    // the system is in a nodelist
    std::size_t lines = 0;                  // of the request list
    std::string refusal;                    // why it was not answered at all; empty: it was
    std::vector<LedgerFile> files;          // what the response list named, the results text not
    std::vector<LedgerRequest> outcomes{};  // what became of each line of the request list
    std::uint64_t wrongPasswords = 0;       // given in its request list
};

// Recorded, or not, as the remote's count had changed since its answer was decided: `today`
// is what it had then, to decide on again.
struct MailerRecording {
    bool recorded = false;
    DailyUse today;
};

class MailerLedger {
  public:
    using Warn = LedgerDatabase::Warn;

    // Never throws: a ledger that cannot be opened is one `warn` line, and every call after
    // it answers false.
    MailerLedger(std::filesystem::path file, Warn warn,
                 std::chrono::milliseconds busyTimeout = std::chrono::seconds(10));
    ~MailerLedger();

    bool usable() { return db_.usable(); }
    // What the response lists named for `address` since the local midnight before `now`, and
    // the wrong passwords it gave.
    std::optional<DailyUse> usedToday(std::string_view address, std::time_t now);
    // Records the request if what `address` had today is still `decidedOn`, the count and
    // the record one step, so that runs answering one remote at once never pass its daily
    // limits together; `decidedOn` nullopt: as it is. Nullopt: it cannot be recorded.
    std::optional<MailerRecording> record(const MailerRequest& request, std::time_t at,
                                          std::optional<DailyUse> decidedOn = std::nullopt);

  private:
    static DailyUse CountToday(Database& db, std::string_view address, std::time_t now);

    LedgerDatabase db_;
};

}  // namespace doorhost
