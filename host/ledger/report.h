// The sysop's report of the ledger: what callers asked for (above all what they asked for and
// the system lacks), what went out per area and per caller, and why lines were refused.
#pragma once

#include <ctime>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "host/ledger/sqlite.h"

namespace doorhost {

struct ReportOptions {
    int days = 30;
    bool csv = false;
    std::string table{};  // one table's id; empty: every table
    std::time_t now = 0;  // 0: the system's
    int top = 15;         // rows of the "most" tables
};

struct ReportTable {
    std::string id;  // "not-found": what --table names it by, and CSV's first column
    std::string title;
    std::vector<std::string> columns;  // the first is text, the others numbers
    std::vector<std::vector<std::string>> rows;
};

// The tables, or the one `options.table` names (none when it names none).
std::vector<ReportTable> ReportTables(Database& db, const ReportOptions& options);
// "names, not-found, ...": every table's id.
std::string ReportTableIds();
bool IsReportTable(std::string_view id);

// Plain text at most 79 columns wide, or CSV (RFC 4180): one table alone as it is, or every
// table in one sheet, each line led by its table's id and each table by its header line.
void WriteReport(const std::vector<ReportTable>& tables, const ReportOptions& options,
                 std::ostream& out);

}  // namespace doorhost
