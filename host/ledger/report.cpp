#include "host/ledger/report.h"

#include <algorithm>
#include <future>
#include <memory>
#include <ostream>
#include <string_view>

#include "host/base/clock.h"
#include "host/base/counts.h"
#include "host/ledger/report_counts.h"

namespace doorhost {
namespace {

constexpr std::size_t ReportWidth = 79;

// What the tables count, each reading made once for every table it serves. The readings are
// independent: each runs on a connection of its own, read only, in a thread of its own, so
// that they take the time of the longest, not of all three (WAL lets readers go on side by
// side, and beside a node that writes). A database without a file reads them one by one.
class Readings {
  public:
    Readings(Database& ledger, std::int64_t from, int rows) : db(ledger), since(from), top(rows) {}

    // Begins the readings `tables` need.
    void start(const std::vector<const char*>& tables) {
        auto needs = [&](std::initializer_list<std::string_view> ids) {
            return std::any_of(tables.begin(), tables.end(), [&](std::string_view t) {
                return std::find(ids.begin(), ids.end(), t) != ids.end();
            });
        };
        std::int64_t from = since;
        int rows = top;
        if (needs({"names", "not-found", "refusals"}))
            asked_ = aside([from, rows](Database& d) { return CountAsked(d, from, rows); });
        if (needs({"files", "areas"}))
            sent_ = aside([from, rows](Database& d) { return CountSent(d, from, rows); });
        if (needs({"callers"}))
            callers_ = aside([from](Database& d) { return CountCallers(d, from); });
    }

    const AskedCounts& asked() const { return asked_.get(); }
    const SentCounts& sent() const { return sent_.get(); }
    const ReportRows& callers() const { return callers_.get(); }

    Database& db;
    std::int64_t since;
    int top;

  private:
    template <typename T>
    using Reading = std::shared_future<T>;

    template <typename F>
    auto aside(F work) -> Reading<decltype(work(db))> {
        if (std::shared_ptr<Database> reader = db.reader())
            return std::async(std::launch::async, [reader, work] { return work(*reader); });
        return std::async(std::launch::deferred, [this, work] { return work(db); });
    }

    Reading<AskedCounts> asked_;
    Reading<SentCounts> sent_;
    Reading<ReportRows> callers_;
};

struct TableQuery {
    const char* id;
    const char* title;
    std::vector<std::string> columns;
    ReportRows (*rows)(Readings& readings);
};

// The files are those the response lists named; the mailer sends them later.
ReportRows MailerRows(Readings& readings) {
    Statement query(readings.db,
                    "SELECT r.address, count(*), sum(r.refusal <> ''), "
                    "coalesce(sum(f.files), 0), coalesce(sum(f.bytes), 0) "
                    "FROM mailer_requests r LEFT JOIN "
                    "(SELECT request, count(*) AS files, sum(bytes) AS bytes "
                    "FROM mailer_files GROUP BY request) f ON f.request = r.id "
                    "WHERE r.at >= ?1 "
                    "GROUP BY r.address ORDER BY 5 DESC, 2 DESC, 1");
    query.bind(1, readings.since);
    ReportRows rows;
    while (query.step()) {
        std::vector<std::string> row;
        for (int c = 0; c < 5; ++c) row.push_back(query.text(c));
        rows.push_back(std::move(row));
    }
    return rows;
}

const std::vector<TableQuery>& TableQueries() {
    static const std::vector<TableQuery> queries = {
        {"names",
         "Most requested names",
         {"Name", "Times", "Callers"},
         [](Readings& c) { return c.asked().names; }},
        {"not-found",
         "Most requested names not found",
         {"Name", "Times", "Callers"},
         [](Readings& c) { return c.asked().notFound; }},
        {"files",
         "Most downloaded files",
         {"Area/Name", "Times", "Bytes"},
         [](Readings& c) { return c.sent().files; }},
        {"areas",
         "Downloads per area",
         {"Area", "Files", "Bytes"},
         [](Readings& c) { return c.sent().areas; }},
        {"callers",
         "Downloads per caller",
         {"Caller", "Calls", "Files", "Bytes"},
         [](Readings& c) { return c.callers(); }},
        {"refusals",
         "Refusals by reason",
         {"Reason", "Lines"},
         [](Readings& c) { return c.asked().refusals; }},
        {"mailers",
         "Mailers' file requests by remote address",
         {"Address", "Requests", "Refused", "Files listed", "Bytes"},
         MailerRows},
    };
    return queries;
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
    std::vector<const TableQuery*> shown;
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
        shown.push_back(&q);
    }
    Readings readings{db, since, options.top};
    std::vector<const char*> ids;
    for (const TableQuery* q : shown) ids.push_back(q->id);
    readings.start(ids);
    std::vector<ReportTable> tables;
    for (const TableQuery* q : shown)
        tables.push_back({q->id, q->title, q->columns, q->rows(readings)});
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
