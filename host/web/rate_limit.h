// Requests per address per minute: a bucket of that many for each address, filled again
// evenly over the minute, so a burst is served and a flood is refused.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace doorhost {

class RateLimit {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit RateLimit(int perMinute, Clock clock = {});

    // Takes one request of `address`'s; false when its bucket is empty.
    bool allow(const std::string& address);

  private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point filled;
    };
    std::chrono::steady_clock::time_point now() const;
    void forgetFull(std::chrono::steady_clock::time_point now);

    double perMinute_;
    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace doorhost
