/*
 * Counts, for each local calendar day up to the present one, the request lines that have a name
 * and the files sent down. The days are laid out first, oldest to newest, each as its noon; two
 * grouped queries then count by date, and the two are joined by the date's text, so LocalDate must
 * write dates just as SQLite's date() does.
 */
#include "host/ledger/report_days.h"

#include <ctime>
#include <map>

#include "host/base/clock.h"
#include "host/ledger/sqlite_ledger.h"

namespace doorhost {
namespace {

std::string LocalDate(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

void CountByDay(Database& db, const char* sql, std::int64_t since,
                std::map<std::string, std::int64_t>& counts) {
    Statement query(db, sql);
    query.bind(1, since);
    while (query.step()) counts[query.text(0)] = query.integer(1);
}

}  // namespace

std::vector<ReportDay> ReportDays(Database& db, const ReportOptions& options) {
    std::time_t now = options.now != 0 ? options.now : WallNow();
    std::vector<std::time_t> noons;
    std::tm day{};
    localtime_r(&now, &day);
    // Day by day through the calendar, so a change of summer time skips no date.
    for (int back = options.days - 1; back >= 0; --back) {
        std::tm t = day;
        // May fall to zero or below: mktime carries it into the month before, so 1 March less one
        // day is the last of February.
        t.tm_mday -= back;
        t.tm_hour = 12;
        t.tm_min = 0;
        t.tm_sec = 0;
        t.tm_isdst = -1;
        noons.push_back(std::mktime(&t));
    }
    // The oldest day's start bounds both queries; `options.days` must be at least 1 for there to
    // be one.
    std::int64_t since = StartOfLocalDay(noons.front());
    std::map<std::string, std::int64_t> requests, downloads;
    CountByDay(db,
               "SELECT date(at, 'unixepoch', 'localtime'), count(*) FROM requests "
               "WHERE at >= ?1 AND name <> '' GROUP BY 1",
               since, requests);
    CountByDay(db,
               "SELECT date(at, 'unixepoch', 'localtime'), count(*) FROM files "
               "WHERE at >= ?1 AND direction = 'down' AND outcome = 'sent' GROUP BY 1",
               since, downloads);
    std::vector<ReportDay> days;
    for (std::time_t noon : noons) {
        std::string date = LocalDate(noon);
        // A day with no rows is not in the maps, and the lookup gives 0 for it.
        days.push_back({date, requests[date], downloads[date]});
    }
    return days;
}

}  // namespace doorhost
