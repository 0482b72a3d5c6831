/*
 * Builds the whole report as one HTML string: the heading, the daily chart, the bar chart of names
 * not found, then the tables. The bar chart has no data of its own; it takes its rows from the
 * table whose title matches. Text from the tables passes through MarkupText on its way into the
 * page.
 */
#include "host/web/report_page.h"

#include "host/base/counts.h"
#include "host/web/svg_chart.h"

namespace doorhost {
namespace {

// Both the chart's heading and the key that finds its table: should the report's title differ by a
// letter, the chart shows (none).
constexpr const char* NotFoundTitle = "Most requested names not found";

std::string Table(const ReportTable& table, std::size_t number) {
    std::string s = "<section class=\"table\">\n<h2>" + MarkupText(table.title) +
                    " <a href=\"report/" + std::to_string(number) + ".csv\">CSV</a></h2>\n";
    s += "<table>\n<tr>";
    for (std::size_t c = 0; c < table.columns.size(); ++c)
        s += (c == 0 ? "<th>" : "<th class=\"n\">") + MarkupText(table.columns[c]) + "</th>";
    s += "</tr>\n";
    if (table.rows.empty())
        s += "<tr><td colspan=\"" + std::to_string(table.columns.size()) + "\">(none)</td></tr>\n";
    for (const auto& row : table.rows) {
        s += "<tr>";
        // The first column is text and stays as it is; the others are right-aligned with their
        // digits grouped.
        for (std::size_t c = 0; c < row.size(); ++c)
            s += c == 0 ? "<td>" + MarkupText(row[c]) + "</td>"
                        : "<td class=\"n\">" + MarkupText(GroupDigits(row[c])) + "</td>";
        s += "</tr>\n";
    }
    return s + "</table>\n</section>\n";
}

}  // namespace

std::string ReportPage(const std::vector<ReportTable>& tables, const std::vector<ReportDay>& days,
                       const ReportOptions& options) {
    std::string title = "filereq ledger: the last " + std::to_string(options.days) +
                        (options.days == 1 ? " day" : " days");
    std::string s =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
        title +
        "</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1em 2em;color:#222}"
        "table{border-collapse:collapse;margin-bottom:1em}"
        "th,td{padding:2px 10px;border-bottom:1px solid #ddd;text-align:left}"
        ".n{text-align:right}h2{font-size:1.1em;margin-top:1.5em}h2 a{font-size:.8em}\n"
        "</style>\n</head>\n<body>\n<h1>" +
        title + "</h1>\n";
    s += "<h2>Requests and downloads per day</h2>\n" + DailyChart(days, "chart-days");
    // Needs a name and a plain whole number in each row's first two cells: stoll throws on text
    // that is not a number and stops at a separator, so digits are grouped in Table and not in the
    // rows.
    std::vector<ChartBar> wanted;
    for (const ReportTable& table : tables)
        if (table.title == NotFoundTitle)
            for (const auto& row : table.rows) wanted.push_back({row[0], std::stoll(row[1])});
    s += "<h2>" + std::string(NotFoundTitle) + "</h2>\n" +
         BarChart(wanted, "chart-not-found", NotFoundTitle);
    // Numbered from 1, the way the CSV address counts them.
    for (std::size_t i = 0; i < tables.size(); ++i) s += Table(tables[i], i + 1);
    return s + "</body>\n</html>\n";
}

}  // namespace doorhost
