#include "host/ledger/report.h"

#include <algorithm>
#include <ostream>

#include "host/base/clock.h"
#include "host/base/counts.h"

namespace doorhost {
namespace {

constexpr std::size_t ReportWidth = 79;

ReportTable Query(Database& db, std::string title, std::vector<std::string> columns,
                  const char* sql, std::int64_t since, int top = 0) {
    ReportTable table{std::move(title), std::move(columns), {}};
    Statement query(db, sql);
    query.bind(1, since);
    if (top > 0)
        query.bind(2, top);
    while (query.step()) {
        std::vector<std::string> row;
        for (std::size_t c = 0; c < table.columns.size(); ++c)
            row.push_back(query.text(static_cast<int>(c)));
        table.rows.push_back(std::move(row));
    }
    return table;
}

// A caller typed the names: nothing of them moves the sysop's cursor.
std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    return out;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

void WriteText(ReportTable table, std::ostream& out) {
    out << table.title << "\n";
    if (table.rows.empty()) {
        out << "  (none)\n\n";
        return;
    }
    for (auto& row : table.rows)
        for (std::size_t c = 1; c < row.size(); ++c) row[c] = GroupDigits(row[c]);  // read by eye
    std::vector<std::size_t> widths(table.columns.size());
    for (std::size_t c = 0; c < widths.size(); ++c) {
        widths[c] = table.columns[c].size();
        for (const auto& row : table.rows) widths[c] = std::max(widths[c], row[c].size());
    }
    // The numbers keep their width; the name takes what is left of the line.
    std::size_t numbers = 0;
    for (std::size_t c = 1; c < widths.size(); ++c) numbers += 2 + widths[c];
    std::size_t room = ReportWidth - 2 - numbers;
    widths[0] = std::min(widths[0], room);
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text = "  ";
        std::string first = Printable(cells[0]);
        if (first.size() > widths[0])
            first = first.substr(0, widths[0] - 3) + "...";
        text += first + std::string(widths[0] - first.size(), ' ');
        for (std::size_t c = 1; c < cells.size(); ++c)
            text += std::string(2 + widths[c] - cells[c].size(), ' ') + cells[c];
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out << text << "\n";
    };
    line(table.columns);
    for (const auto& row : table.rows) line(row);
    out << "\n";
}

}  // namespace

std::vector<ReportTable> ReportTables(Database& db, const ReportOptions& options) {
    std::time_t now = options.now != 0 ? options.now : WallNow();
    std::int64_t since = static_cast<std::int64_t>(now) - std::int64_t{options.days} * 86400;
    int top = options.top;
    std::vector<ReportTable> tables;
    tables.push_back(Query(db, "Most requested names", {"Name", "Times", "Callers"},
                           "SELECT r.name, count(*), count(DISTINCT lower(s.caller)) "
                           "FROM requests r JOIN sessions s ON s.id = r.session "
                           "WHERE r.at >= ?1 AND r.name <> '' "
                           "GROUP BY lower(r.name) ORDER BY 2 DESC, 1 LIMIT ?2",
                           since, top));
    tables.push_back(Query(db, "Most requested names not found", {"Name", "Times", "Callers"},
                           "SELECT r.name, count(*), count(DISTINCT lower(s.caller)) "
                           "FROM requests r JOIN sessions s ON s.id = r.session "
                           "WHERE r.at >= ?1 AND r.name <> '' AND r.kind = 'not found' "
                           "GROUP BY lower(r.name) ORDER BY 2 DESC, 1 LIMIT ?2",
                           since, top));
    tables.push_back(Query(db, "Most downloaded files", {"Area/Name", "Times", "Bytes"},
                           "SELECT CASE area WHEN '' THEN name ELSE area || '/' || name END, "
                           "count(*), sum(bytes) FROM files "
                           "WHERE at >= ?1 AND direction = 'down' AND outcome = 'sent' "
                           "GROUP BY area, name ORDER BY 2 DESC, 1 LIMIT ?2",
                           since, top));
    tables.push_back(Query(db, "Downloads per area", {"Area", "Files", "Bytes"},
                           "SELECT CASE area WHEN '' THEN '(by path)' ELSE area END, count(*), "
                           "sum(bytes) FROM files "
                           "WHERE at >= ?1 AND direction = 'down' AND outcome = 'sent' "
                           "GROUP BY area ORDER BY 3 DESC, 1",
                           since));
    tables.push_back(Query(db, "Downloads per caller", {"Caller", "Calls", "Files", "Bytes"},
                           "SELECT s.caller, count(DISTINCT s.id), count(f.id), "
                           "coalesce(sum(f.bytes), 0) FROM sessions s "
                           "LEFT JOIN files f ON f.session = s.id AND f.direction = 'down' "
                           "AND f.outcome = 'sent' "
                           "WHERE s.started >= ?1 "
                           "GROUP BY lower(s.caller) ORDER BY 4 DESC, 1",
                           since));
    tables.push_back(Query(db, "Refusals by reason", {"Reason", "Lines"},
                           "SELECT result, count(*) FROM requests "
                           "WHERE at >= ?1 AND kind IN ('refused', 'over a limit') "
                           "GROUP BY result ORDER BY 2 DESC, 1",
                           since));
    // Only where mailers request at all (doorhost srif): a BBS without them is not shown an
    // empty table. The files are those the response lists named; the mailer sends them later.
    Statement mailers(db, "SELECT EXISTS (SELECT 1 FROM mailer_requests)");
    if (mailers.step() && mailers.integer(0) != 0)
        tables.push_back(Query(db, "Mailers' file requests by remote address",
                               {"Address", "Requests", "Refused", "Files listed", "Bytes"},
                               "SELECT r.address, count(*), sum(r.refusal <> ''), "
                               "coalesce(sum(f.files), 0), coalesce(sum(f.bytes), 0) "
                               "FROM mailer_requests r LEFT JOIN "
                               "(SELECT request, count(*) AS files, sum(bytes) AS bytes "
                               "FROM mailer_files GROUP BY request) f ON f.request = r.id "
                               "WHERE r.at >= ?1 "
                               "GROUP BY r.address ORDER BY 5 DESC, 2 DESC, 1",
                               since));
    return tables;
}

void WriteReport(const std::vector<ReportTable>& tables, const ReportOptions& options,
                 std::ostream& out) {
    if (!options.csv) {
        out << "filereq ledger: the last " << options.days << (options.days == 1 ? " day" : " days")
            << "\n\n";
        for (const ReportTable& table : tables) WriteText(table, out);
        return;
    }
    bool first = true;
    for (const ReportTable& table : tables) {
        if (!first)
            out << "\r\n";
        first = false;
        out << CsvField(table.title) << "\r\n";
        for (std::size_t c = 0; c < table.columns.size(); ++c)
            out << (c == 0 ? "" : ",") << CsvField(table.columns[c]);
        out << "\r\n";
        for (const auto& row : table.rows) {
            for (std::size_t c = 0; c < row.size(); ++c)
                out << (c == 0 ? "" : ",") << CsvField(row[c]);
            out << "\r\n";
        }
    }
}

}  // namespace doorhost
