// The report's tables counted from one reading of the rows of its days: the request lines
// (callers' and mailers'), the files sent and the sessions, each read once through an index
// that holds what is counted, and grouped in memory. One grouping query per table read the
// same rows again for each and sorted them each time: seconds over a month of a busy system.
// The lines and the files are read in slices of the days side by side, each on a read-only
// connection of its own (Database::reader), and the slices' groups merged in time order.
// The rows and their order are those of the plain queries (report_counts_test.cpp keeps them
// side by side): a group is shown by its earliest row (a caller's lines before a mailer's),
// the counts sorted down and then by the shown text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ledger/sqlite.h"

namespace doorhost {

using ReportRows = std::vector<std::vector<std::string>>;

struct AskedCounts {
    ReportRows names;     // name, times, callers: every name asked for
    ReportRows notFound;  // the same of the lines not found
    ReportRows refusals;  // reason, lines
};
// The request lines at or after `since`; `top` rows of the names (all when negative).
AskedCounts CountAsked(Database& db, std::int64_t since, int top);

struct SentCounts {
    ReportRows files;  // area/name (or the magic name), times, bytes
    ReportRows areas;  // area (or "magic NAME", "(by path)"), files, bytes
};
// The files sent down at or after `since`; `top` rows of the files (all when negative).
SentCounts CountSent(Database& db, std::int64_t since, int top);

// Caller, calls, files, bytes: of the sessions started at or after `since`.
ReportRows CountCallers(Database& db, std::int64_t since);

}  // namespace doorhost
