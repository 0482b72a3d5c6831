// The sysop's report as a page: the charts of the last days and of the names most wanted and
// not found, then the report's tables, each with its CSV.
#pragma once

#include <string>
#include <vector>

#include "host/ledger/report.h"
#include "host/ledger/report_days.h"

namespace doorhost {

std::string ReportPage(const std::vector<ReportTable>& tables, const std::vector<ReportDay>& days,
                       const ReportOptions& options);

}  // namespace doorhost
