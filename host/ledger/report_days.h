// The report's days: what callers asked for and took on each of the last days, for a chart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ledger/report.h"
#include "host/ledger/sqlite.h"

namespace doorhost {

struct ReportDay {
    std::string date;            // local: 2026-12-30
    std::int64_t requests = 0;   // request lines that named a file
    std::int64_t downloads = 0;  // files sent
};

// One for each of the last `options.days` days, today last, those without calls too.
std::vector<ReportDay> ReportDays(Database& db, const ReportOptions& options);

}  // namespace doorhost
