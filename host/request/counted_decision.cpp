#include "host/request/counted_decision.h"

namespace doorhost {

bool CountedDecision::run(
    std::optional<DailyUse> today,
    const std::function<void(const std::optional<DailyUse>& today)>& decide,
    const std::function<std::optional<CountedRecord>(const std::optional<DailyUse>& today)>&
        record) {
    recorded_ = false;
    for (int attempt = 0; attempt < Attempts && !recorded_; ++attempt) {
        decide(today);
        std::optional<CountedRecord> recording = record(today);
        if (!recording)
            break;
        recorded_ = recording->recorded;
        today = recording->today;
    }
    return recorded_;
}

}  // namespace doorhost
