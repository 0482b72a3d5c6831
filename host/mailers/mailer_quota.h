// What one remote system has had by file request today, by its main address. The run asks it
// before a request, and records what was listed only if that is still what it had.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "host/ledger/ledger.h"
#include "host/ledger/mailer_ledger.h"

namespace doorhost {

class MailerQuota {
  public:
    virtual ~MailerQuota() = default;
    // nullopt: it cannot be counted now.
    virtual std::optional<DailyUse> usedToday(const std::string& address,
                                              std::chrono::system_clock::time_point now) = 0;
    // As MailerLedger::record: nullopt when it cannot be recorded.
    virtual std::optional<MailerRecording> record(const MailerRequest& request,
                                                  std::chrono::system_clock::time_point now,
                                                  std::optional<DailyUse> decidedOn) = 0;
};

// Counts in memory, per address and local day.
class CountingQuota : public MailerQuota {
  public:
    std::optional<DailyUse> usedToday(const std::string& address,
                                      std::chrono::system_clock::time_point now) override;
    std::optional<MailerRecording> record(const MailerRequest& request,
                                          std::chrono::system_clock::time_point now,
                                          std::optional<DailyUse> decidedOn) override;

  private:
    std::map<std::pair<std::string, int>, DailyUse> used_;  // address, yyyymmdd
};

// Counts in the download ledger, across runs and with the callers' sessions beside it.
class LedgerQuota : public MailerQuota {
  public:
    explicit LedgerQuota(std::filesystem::path file, MailerLedger::Warn warn,
                         std::chrono::milliseconds busyTimeout = std::chrono::seconds(10))
        : ledger_(std::move(file), std::move(warn), busyTimeout) {}
    std::optional<DailyUse> usedToday(const std::string& address,
                                      std::chrono::system_clock::time_point now) override {
        return ledger_.usedToday(address, std::chrono::system_clock::to_time_t(now));
    }
    std::optional<MailerRecording> record(const MailerRequest& request,
                                          std::chrono::system_clock::time_point now,
                                          std::optional<DailyUse> decidedOn) override {
        return ledger_.record(request, std::chrono::system_clock::to_time_t(now), decidedOn);
    }

  private:
    MailerLedger ledger_;
};

// The local date as yyyymmdd, and the minute of the local day.
int LocalDay(std::chrono::system_clock::time_point now);
int LocalMinute(std::chrono::system_clock::time_point now);

}  // namespace doorhost
