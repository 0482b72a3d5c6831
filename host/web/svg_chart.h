// Charts as inline SVG, drawn by the server: bars and their numbers, no script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ledger/report_days.h"

namespace doorhost {

// Text for HTML and SVG: the five characters escaped, controls and bytes that are not ASCII
// as '?' (a caller typed the names).
std::string MarkupText(const std::string& text);

// Requests and downloads of each day, side by side.
std::string DailyChart(const std::vector<ReportDay>& days, const std::string& id);

struct ChartBar {
    std::string label;
    std::int64_t value = 0;
};
// A bar for each, longest first as given.
std::string BarChart(const std::vector<ChartBar>& bars, const std::string& id,
                     const std::string& title);

}  // namespace doorhost
