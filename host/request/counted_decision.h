// A request that the day's counts bound, for callers and mailers alike: decided with the
// counts outside the ledger's lock (a lookup in the areas may take long), and recorded only
// if no other node or run changed them meanwhile, else decided again with the counts as they
// are now; so runs at once never pass a daily limit together. Fail closed: with daily limits
// set, nothing goes that the ledger has not counted.
#pragma once

#include <functional>
#include <optional>

#include "host/ledger/ledger.h"

namespace doorhost {

// What recording a decision came to: recorded, or not as the counts had changed since it was
// made (`today` is them now).
struct CountedRecord {
    bool recorded = false;
    DailyUse today;
};

class CountedDecision {
  public:
    // A ledger whose counts change on every look is given up on after so many.
    static constexpr int Attempts = 64;

    // `daily`: daily limits are set.
    explicit CountedDecision(bool daily) : daily_(daily) {}

    // Decides with `today` (nullopt: the ledger cannot count them) and records the decision,
    // deciding again while the counts change. `record` answers nullopt when the ledger fails.
    // True once a decision is recorded.
    bool run(
        std::optional<DailyUse> today,
        const std::function<void(const std::optional<DailyUse>& today)>& decide,
        const std::function<std::optional<CountedRecord>(const std::optional<DailyUse>& today)>&
            record);

    // Nothing may go: daily limits are set and no decision was recorded.
    bool closed() const { return daily_ && !recorded_; }

  private:
    bool daily_;
    bool recorded_ = false;
};

}  // namespace doorhost
