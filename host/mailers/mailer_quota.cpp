#include "host/mailers/mailer_quota.h"

#include <ctime>

namespace doorhost {
namespace {

std::tm Local(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

}  // namespace

int LocalDay(std::chrono::system_clock::time_point now) {
    std::tm tm = Local(now);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

int LocalMinute(std::chrono::system_clock::time_point now) {
    std::tm tm = Local(now);
    return tm.tm_hour * 60 + tm.tm_min;
}

std::optional<DailyUse> CountingQuota::usedToday(const std::string& address,
                                                 std::chrono::system_clock::time_point now) {
    auto found = used_.find({address, LocalDay(now)});
    return found == used_.end() ? DailyUse{} : found->second;
}

std::optional<MailerRecording> CountingQuota::record(const MailerRequest& request,
                                                     std::chrono::system_clock::time_point now,
                                                     std::optional<DailyUse> decidedOn) {
    DailyUse& use = used_[{request.address, LocalDay(now)}];
    if (decidedOn && *decidedOn != use)
        return MailerRecording{false, use};
    for (const LedgerFile& file : request.files) {
        ++use.files;
        use.bytes += file.bytes;
    }
    use.wrongPasswords += request.wrongPasswords;
    return MailerRecording{true, use};
}

}  // namespace doorhost
