/*
 * Compares, row for row, the tables of ReportTables with what one plain grouping query per table
 * returns. For each seed a fresh ledger is opened at version 6, filled with random rows and asked
 * the plain queries for several windows; the same file is then opened without a version and
 * reported on for the same windows. The expected rows are kept by window and table id, so a
 * query's id here must equal that of the report's table.
 */
#include "host/ledger/report_counts.h"

#include <gtest/gtest.h>

#include <random>

#include "host/ledger/report.h"
#include "host/ledger/sqlite_ledger.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// The report's tables as one grouping query each gave them, on a ledger of version 6 (the
// indexes those queries were planned with): what the counts must give, row for row.
const char* const Asked =
    "WITH asked AS (SELECT r.at, r.name, r.kind, r.reason, lower(s.caller) AS who "
    "FROM requests r JOIN sessions s ON s.id = r.session UNION ALL "
    "SELECT m.at, m.name, m.kind, m.reason, q.address FROM mailer_lines m "
    "JOIN mailer_requests q ON q.id = m.request) ";
// ?1 is the start of the window. ?2 stands only in the tables that `top` cuts, and SQLite takes a
// negative LIMIT as none, so -1 gives every row, as it does in the counts.
const std::pair<const char*, std::string> PlainQueries[] = {
    {"names", std::string(Asked) +
                  "SELECT name, count(*), count(DISTINCT who) FROM asked WHERE at >= ?1 AND "
                  "name <> '' GROUP BY lower(name) ORDER BY 2 DESC, 1 LIMIT ?2"},
    {"not-found", std::string(Asked) +
                      "SELECT name, count(*), count(DISTINCT who) FROM asked WHERE at >= ?1 AND "
                      "name <> '' AND kind = 'not found' GROUP BY lower(name) "
                      "ORDER BY 2 DESC, 1 LIMIT ?2"},
    {"files",
     "SELECT CASE WHEN magic <> '' THEN magic WHEN area = '' THEN name ELSE area || '/' || name "
     "END, count(*), sum(bytes) FROM files WHERE at >= ?1 AND direction = 'down' AND "
     "outcome = 'sent' GROUP BY 1 ORDER BY 2 DESC, 1 LIMIT ?2"},
    {"areas",
     "SELECT CASE WHEN magic <> '' THEN 'magic ' || magic WHEN area = '' THEN '(by path)' "
     "ELSE area END, count(*), sum(bytes) FROM files WHERE at >= ?1 AND direction = 'down' AND "
     "outcome = 'sent' GROUP BY 1 ORDER BY 3 DESC, 1"},
    {"callers",
     "SELECT s.caller, count(DISTINCT s.id), count(f.id), coalesce(sum(f.bytes), 0) FROM "
     "sessions s LEFT JOIN files f ON f.session = s.id AND f.direction = 'down' AND "
     "f.outcome = 'sent' WHERE s.started >= ?1 GROUP BY lower(s.caller) ORDER BY 4 DESC, 1"},
    {"refusals", std::string(Asked) +
                     "SELECT reason, count(*) FROM asked WHERE at >= ?1 AND kind = 'refused' "
                     "GROUP BY reason ORDER BY 2 DESC, 1"},
};

// A month's ledger made small and dense in what could tell them apart: names and callers in
// several cases, many rows at one time, lines of a session that is gone, a mailer's lines for
// the callers' names, files by path and by magic, rows just before the window.
void Fill(Database& db, unsigned seed) {
    db.execute("PRAGMA foreign_keys = OFF");  // as a sysop's own DELETE could leave it
    // The standard fixes mt19937's sequence but not what its distributions make of it; with a
    // plain remainder a failing seed gives the same ledger under another standard library.
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Raises about one letter in three, so "f3.zip" may come as "F3.zIp": one group by its folded
    // key, while the text shown depends on which row is read first.
    auto cased = [&](std::string text) {
        for (char& c : text)
            if (pick(3) == 0)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    // The empty reason is a group of its own among the refusals, so it has to come out as a row
    // too.
    const char* kinds[] = {"found", "not found", "refused", "refused", "area"};
    const char* reasons[] = {"password wrong", "over the files", "not a plain name", ""};
    Statement session(db,
                      "INSERT INTO sessions (id, caller, node, started) VALUES (?1, ?2, 1, ?3)");
    Statement request(db,
                      "INSERT INTO requests (session, at, line, name, result, kind, reason) "
                      "VALUES (?1, ?2, ?3, ?3, '', ?4, ?5)");
    Statement file(db,
                   "INSERT INTO files (session, at, direction, area, name, bytes, outcome, magic) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    // About one name in nine is empty: such a line is left out of the names and the names not
    // found, but still counts as a refusal when its kind is "refused".
    auto name = [&] {
        return pick(9) == 0 ? std::string() : cased("f" + std::to_string(pick(12)) + ".zip");
    };
    for (int id = 1; id <= 300; ++id) {
        // Sixty start times, 1000 to 1590, for 300 ids: many sessions tie, and the order of time
        // is not that of the ids. A window from 1300 cuts through the middle of them.
        std::int64_t started = 1000 + pick(60) * 10;
        // Session 300 is among those gone, so its lines name an id above the highest one left, and
        // those of session 50 name a gap between others.
        if (id % 50 != 0) {  // a few sessions are gone, their lines left
            session.bind(1, id).bind(2, cased("caller " + std::to_string(pick(15))));
            session.bind(3, started).run();
            session.reset();
        }
        for (int n = pick(6); n > 0; --n) {
            const char* kind = kinds[pick(5)];
            request.bind(1, id).bind(2, started + pick(2)).bind(3, name()).bind(4, kind);
            request.bind(5, std::string_view(kind) == "refused" ? reasons[pick(4)] : "").run();
            request.reset();
        }
        for (int n = pick(4); n > 0; --n) {
            // 0 is a file by path, 1 one from DOCS, 2 one by magic. The last keeps FILES as its
            // area, so the magic name must win over the area.
            int how = pick(6);
            file.bind(1, id).bind(2, started + pick(2)).bind(3, pick(5) == 0 ? "up" : "down");
            file.bind(4, how == 0 ? "" : (how == 1 ? "DOCS" : "FILES")).bind(5, name());
            file.bind(6, pick(1000)).bind(7, pick(4) == 0 ? "interrupted" : "sent");
            file.bind(8, how == 2 ? "ALLFILES" : "").run();
            file.reset();
        }
    }
    Statement mailer(db,
                     "INSERT INTO mailer_requests (id, at, address, sysop, protected, listed, "
                     "lines) VALUES (?1, ?2, ?3, 'Sysop', 0, 1, 1)");
    Statement line(db,
                   "INSERT INTO mailer_lines (request, at, line, name, result, kind, reason, "
                   "detail, how, area, file, files, bytes, ignored) VALUES (?1, ?2, ?3, ?3, '', "
                   "?4, ?5, '', '', '', '', 0, 0, '')");
    for (int id = 1; id <= 30; ++id) {
        // The same range of times as the callers' lines, so a mailer's row is often the earlier of
        // the two, and yet a group they share must be shown as the caller wrote it.
        std::int64_t at = 1000 + pick(60) * 10;
        mailer.bind(1, id).bind(2, at).bind(3, "2:5020/" + std::to_string(pick(4))).run();
        mailer.reset();
        for (int n = pick(4); n > 0; --n) {
            const char* kind = kinds[pick(4)];
            line.bind(1, id).bind(2, at).bind(3, name()).bind(4, kind);
            line.bind(5, std::string_view(kind) == "refused" ? reasons[pick(4)] : "").run();
            line.reset();
        }
    }
}

ReportRows Plain(Database& db, const std::string& id, const std::string& sql, std::int64_t since,
                 int top) {
    int columns = id == "callers" ? 4 : id == "refusals" ? 2 : 3;
    Statement query(db, sql.c_str());
    query.bind(1, since);
    // Only a query that has ?2 is given the limit; the others list all their groups whatever `top`
    // is.
    if (sql.find("?2") != std::string::npos)
        query.bind(2, top);
    ReportRows rows;
    while (query.step()) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) row.push_back(query.text(c));
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(ReportCounts, GiveThePlainQueriesRowsInTheirOrder) {
    const std::pair<std::int64_t, int> windows[] = {{0, 3}, {0, -1}, {1300, 3}, {1300, -1}};
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir temp;
        fs::path file = temp.path() / "filereq.db";
        std::map<std::pair<std::int64_t, int>, std::map<std::string, ReportRows>> plain;
        {
            // Closed at the end of this block, before the file is opened again below.
            std::unique_ptr<Database> v6 = OpenLedgerDatabase(file, std::chrono::seconds(1), 6);
            Fill(*v6, seed);
            for (auto [since, top] : windows)
                for (const auto& [id, sql] : PlainQueries)
                    plain[{since, top}][id] = Plain(*v6, id, sql, since, top);
        }
        std::unique_ptr<Database> latest = OpenLedgerDatabase(file, std::chrono::seconds(1));
        for (auto [since, top] : windows) {
            ReportOptions options;
            options.top = top;
            // One day back from `now` is `since`: 1300 + 86400 = 87700. For a window from 0, `now`
            // is 86400 and so not the 0 that would mean the system's clock.
            options.days = 1;
            options.now = static_cast<std::time_t>(since + 86400);
            for (const ReportTable& table : ReportTables(*latest, options)) {
                // No plain query stands for this table.
                if (table.id == "mailers")
                    continue;
                const ReportRows& expected = plain[{since, top}][table.id];
                // Two empty tables would be equal and prove nothing. A table with no query of its
                // own fails here as well, since the lookup above makes it an empty entry.
                EXPECT_FALSE(expected.empty()) << table.id;
                EXPECT_EQ(table.rows, expected) << table.id << " since " << since << " top " << top;
            }
        }
    }
}

}  // namespace
}  // namespace doorhost::testing
