// The sysop's report of the ledger: what callers asked for (above all what they asked for and
// the system lacks), what went out per area and per caller, and why lines were refused.
#pragma once

#include <ctime>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/ledger/sqlite.h"

namespace doorhost {

struct ReportOptions {
    int days = 30;
    bool csv = false;
    std::time_t now = 0;  // 0: the system's
    int top = 15;         // rows of the "most" tables
};

struct ReportTable {
    std::string title;
    std::vector<std::string> columns;  // the first is text, the others numbers
    std::vector<std::vector<std::string>> rows;
};

std::vector<ReportTable> ReportTables(Database& db, const ReportOptions& options);

// Plain text at most 79 columns wide, or CSV (RFC 4180) with the tables one after another.
void WriteReport(const std::vector<ReportTable>& tables, const ReportOptions& options,
                 std::ostream& out);

}  // namespace doorhost
