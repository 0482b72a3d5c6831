// What a request list asks for: a "[name]" line selects that file area for the lines after it,
// empty lines are skipped, and every other line's first word is a name looked up in the
// selected area, or in every area. The plan says, line by line and as data, what was found,
// not found, refused and why, and which files go out; request_words.h makes the words.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ledger/ledger.h"
#include "host/ledger/request_outcome.h"
#include "host/request/file_area.h"
#include "host/request/file_areas.h"
#include "host/transfers/transfer.h"

namespace doorhost {

struct BatchPlan {
    std::vector<RequestOutcome> lines;
    std::vector<OutgoingFile> files;
    std::uint64_t bytes = 0;
    // Files refused for a missing or a wrong password: the caller waits before he is told.
    std::size_t passwordRefusals = 0;
    // Lines whose password opened none of the files it was tried on: counted against him.
    std::uint64_t wrongPasswords = 0;
    // Too many wrong passwords today: protected files were refused, their passwords unchecked.
    bool barredToday = false;
};

// What the caller's time left lets a batch send at his line's speed: ten bits a byte, as an
// asynchronous line sends them, with nothing counted for the protocol's own bytes.
struct TimeBudget {
    std::chrono::seconds left;
    std::uint32_t lineSpeed;  // bits per second, above 0
    std::uint64_t bytes() const;
    std::string text() const;  // "12 min at 2400 bps"
};

// Whether a file that the n-th name line (from 0) found may go: why not (a Refused part), or
// nullopt. A mailer's update request ("+time") holds back what the requester has already.
using FileCondition =
    std::function<std::optional<RequestPart>(std::size_t nameLine, const OutgoingFile& file)>;

// `today`: what the caller took today before this batch, against the daily limits, and the
// wrong passwords he gave, against the day's limit of them.
BatchPlan PlanBatch(std::string_view listText, const FileAreas& areas, const Limits& limits,
                    std::optional<TimeBudget> time = std::nullopt, DailyUse today = {},
                    const FileCondition& condition = {});

// Keeps, in order, the planned files that a shorter time left still carries, as PlanBatch
// took them: a file that no longer fits is dropped and a smaller one after it may stay. Only
// files already planned, so nothing goes that the caller has not seen offered.
void FitToTime(BatchPlan& plan, const TimeBudget& time);

}  // namespace doorhost
