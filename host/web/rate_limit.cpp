#include "host/web/rate_limit.h"

#include <algorithm>

#include "host/base/clock.h"

namespace doorhost {
namespace {

// Addresses kept at most before the full buckets are forgotten: a scan of many addresses
// costs memory up to here, not without end.
constexpr std::size_t KeptAddresses = 4096;

}  // namespace

RateLimit::RateLimit(int perMinute, Clock clock)
    : perMinute_(std::max(perMinute, 1)), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point RateLimit::now() const {
    return clock_ ? clock_() : Now();
}

bool RateLimit::allow(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto at = now();
    if (buckets_.size() >= KeptAddresses && !buckets_.contains(address))
        forgetFull(at);
    auto [it, added] = buckets_.try_emplace(address, Bucket{perMinute_, at});
    Bucket& b = it->second;
    std::chrono::duration<double> passed = at - b.filled;
    b.tokens = std::min(perMinute_, b.tokens + passed.count() * perMinute_ / 60.0);
    b.filled = at;
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}

void RateLimit::forgetFull(std::chrono::steady_clock::time_point at) {
    std::erase_if(buckets_, [&](const auto& entry) {
        std::chrono::duration<double> passed = at - entry.second.filled;
        return entry.second.tokens + passed.count() * perMinute_ / 60.0 >= perMinute_;
    });
    // All of them busy: the oldest half goes, so the table stays bounded.
    if (buckets_.size() >= KeptAddresses) {
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> byAge;
        for (const auto& [address, bucket] : buckets_) byAge.emplace_back(bucket.filled, address);
        std::sort(byAge.begin(), byAge.end());
        for (std::size_t i = 0; i < byAge.size() / 2; ++i) buckets_.erase(byAge[i].second);
    }
}

}  // namespace doorhost
