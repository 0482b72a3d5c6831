// What one remote system has had by file request today, by its main address. The run asks it
// before a request and tells it what was listed after; the download ledger will keep these
// counts across runs, and until it does a run counts only its own request.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "host/ledger/ledger.h"

namespace doorhost {

class MailerQuota {
  public:
    virtual ~MailerQuota() = default;
    virtual DailyUse usedToday(const std::string& address,
                               std::chrono::system_clock::time_point now) = 0;
    virtual void record(const std::string& address, std::chrono::system_clock::time_point now,
                        const DailyUse& listed) = 0;
};

// Counts in memory, per address and local day.
class CountingQuota : public MailerQuota {
  public:
    DailyUse usedToday(const std::string& address,
                       std::chrono::system_clock::time_point now) override;
    void record(const std::string& address, std::chrono::system_clock::time_point now,
                const DailyUse& listed) override;

  private:
    std::map<std::pair<std::string, int>, DailyUse> used_;  // address, yyyymmdd
};

// The local date as yyyymmdd, and the minute of the local day.
int LocalDay(std::chrono::system_clock::time_point now);
int LocalMinute(std::chrono::system_clock::time_point now);

}  // namespace doorhost
