#include "host/ledger/report.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "host/base/clock.h"
#include "host/base/counts.h"

namespace doorhost {
namespace {

constexpr std::size_t ReportWidth = 79;

// A caller's request lines and a mailer's, side by side: `who` is the caller or the remote's
// address.
constexpr const char* Asked =
    "WITH asked AS ("
    "SELECT r.at, r.name, r.kind, r.reason, lower(s.caller) AS who "
    "FROM requests r JOIN sessions s ON s.id = r.session "
    "UNION ALL "
    "SELECT m.at, m.name, m.kind, m.reason, q.address FROM mailer_lines m "
    "JOIN mailer_requests q ON q.id = m.request) ";

// Of a file sent: the magic name that sent it, or its area and name.
constexpr const char* FileShown =
    "CASE WHEN magic <> '' THEN magic WHEN area = '' THEN name ELSE area || '/' || name END";
constexpr const char* AreaShown =
    "CASE WHEN magic <> '' THEN 'magic ' || magic WHEN area = '' THEN '(by path)' ELSE area END";

struct TableQuery {
    const char* id;
    const char* title;
    std::vector<std::string> columns;
    std::string sql;
    bool top;  // binds ?2 to the rows of a "most" table
};

const std::vector<TableQuery>& TableQueries() {
    static const std::vector<TableQuery> queries = {
        {"names",
         "Most requested names",
         {"Name", "Times", "Callers"},
         std::string(Asked) +
             "SELECT name, count(*), count(DISTINCT who) FROM asked "
             "WHERE at >= ?1 AND name <> '' GROUP BY lower(name) ORDER BY 2 DESC, 1 LIMIT ?2",
         true},
        {"not-found",
         "Most requested names not found",
         {"Name", "Times", "Callers"},
         std::string(Asked) + "SELECT name, count(*), count(DISTINCT who) FROM asked "
                              "WHERE at >= ?1 AND name <> '' AND kind = 'not found' "
                              "GROUP BY lower(name) ORDER BY 2 DESC, 1 LIMIT ?2",
         true},
        {"files",
         "Most downloaded files",
         {"Area/Name", "Times", "Bytes"},
         std::string("SELECT ") + FileShown +
             ", count(*), sum(bytes) FROM files "
             "WHERE at >= ?1 AND direction = 'down' AND outcome = 'sent' "
             "GROUP BY 1 ORDER BY 2 DESC, 1 LIMIT ?2",
         true},
        {"areas",
         "Downloads per area",
         {"Area", "Files", "Bytes"},
         std::string("SELECT ") + AreaShown +
             ", count(*), sum(bytes) FROM files "
             "WHERE at >= ?1 AND direction = 'down' AND outcome = 'sent' "
             "GROUP BY 1 ORDER BY 3 DESC, 1",
         false},
        {"callers",
         "Downloads per caller",
         {"Caller", "Calls", "Files", "Bytes"},
         "SELECT s.caller, count(DISTINCT s.id), count(f.id), "
         "coalesce(sum(f.bytes), 0) FROM sessions s "
         "LEFT JOIN files f ON f.session = s.id AND f.direction = 'down' "
         "AND f.outcome = 'sent' "
         "WHERE s.started >= ?1 "
         "GROUP BY lower(s.caller) ORDER BY 4 DESC, 1",
         false},
        {"refusals",
         "Refusals by reason",
         {"Reason", "Lines"},
         std::string(Asked) +
             "SELECT reason, count(*) FROM asked WHERE at >= ?1 AND kind = 'refused' "
             "GROUP BY reason ORDER BY 2 DESC, 1",
         false},
        // The files are those the response lists named; the mailer sends them later.
        {"mailers",
         "Mailers' file requests by remote address",
         {"Address", "Requests", "Refused", "Files listed", "Bytes"},
         "SELECT r.address, count(*), sum(r.refusal <> ''), "
         "coalesce(sum(f.files), 0), coalesce(sum(f.bytes), 0) "
         "FROM mailer_requests r LEFT JOIN "
         "(SELECT request, count(*) AS files, sum(bytes) AS bytes "
         "FROM mailer_files GROUP BY request) f ON f.request = r.id "
         "WHERE r.at >= ?1 "
         "GROUP BY r.address ORDER BY 5 DESC, 2 DESC, 1",
         false},
    };
    return queries;
}

ReportTable Query(Database& db, const TableQuery& q, std::int64_t since, int top) {
    ReportTable table{q.id, q.title, q.columns, {}};
    Statement query(db, q.sql.c_str());
    query.bind(1, since);
    if (q.top)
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

std::string ReportTableIds() {
    std::string ids;
    for (const TableQuery& q : TableQueries()) ids += (ids.empty() ? "" : ", ") + std::string(q.id);
    return ids;
}

bool IsReportTable(std::string_view id) {
    for (const TableQuery& q : TableQueries())
        if (id == q.id)
            return true;
    return false;
}

std::vector<ReportTable> ReportTables(Database& db, const ReportOptions& options) {
    std::time_t now = options.now != 0 ? options.now : WallNow();
    std::int64_t since = static_cast<std::int64_t>(now) - std::int64_t{options.days} * 86400;
    std::vector<ReportTable> tables;
    for (const TableQuery& q : TableQueries()) {
        if (!options.table.empty() && options.table != q.id)
            continue;
        if (options.table.empty() && std::string_view(q.id) == "mailers") {
            // Only where mailers request at all (doorhost srif): a BBS without them is not
            // shown an empty table.
            Statement mailers(db, "SELECT EXISTS (SELECT 1 FROM mailer_requests)");
            if (!mailers.step() || mailers.integer(0) == 0)
                continue;
        }
        tables.push_back(Query(db, q, since, options.top));
    }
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
    auto row = [&](const std::string* id, const std::vector<std::string>& cells) {
        if (id != nullptr)
            out << CsvField(*id) << ",";
        for (std::size_t c = 0; c < cells.size(); ++c)
            out << (c == 0 ? "" : ",") << CsvField(cells[c]);
        out << "\r\n";
    };
    // One table is a sheet as it stands; several load as one with the table's id in front.
    bool alone = !options.table.empty();
    for (const ReportTable& table : tables) {
        const std::string* id = alone ? nullptr : &table.id;
        row(id, table.columns);
        for (const auto& cells : table.rows) row(id, cells);
    }
}

}  // namespace doorhost
