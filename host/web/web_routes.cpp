/*
 * Sends each request to its handler by path: /l/ plus a token to the link downloads, /report to
 * the report page, and /report/N.csv to one of its tables; the rest gets 404. The path part of
 * web.url is cut off beforehand. The report settles access before it reads the ledger.
 */
#include "host/web/web_routes.h"

#include <sstream>

#include "host/web/report_page.h"

namespace doorhost {

std::string UrlPath(const std::string& url) {
    // The search starts behind the scheme's two slashes, which would otherwise count as the path.
    // A path of /files/ becomes /files, and a bare / becomes empty, as if there were none.
    std::size_t scheme = url.find("://");
    std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos)
        return "";
    std::string path = url.substr(slash);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// The links keep references to the ledger and to the settings' areas and magic names, so both
// arguments must outlive this object.
WebRoutes::WebRoutes(const Settings& settings, SharedLedger& ledger, WebLog log,
                     std::function<std::time_t()> clock)
    : ledger_(ledger),
      log_(std::move(log)),
      clock_(std::move(clock)),
      prefix_(UrlPath(settings.web.url)),
      links_{ledger, settings.areas, settings.magic, log_, clock_},
      access_(settings.web.reportPassword) {}

WebResponse WebRoutes::answer(const WebRequest& request) {
    std::string path = request.path;
    // Compared with its slash, so /files does not match /filesystem. A path without the prefix
    // passes too, as a proxy may have removed it.
    if (!prefix_.empty() && path.starts_with(prefix_ + "/"))
        path = path.substr(prefix_.size());
    if (path.starts_with("/l/"))
        return links_.serve(request, std::string_view(path).substr(3));
    if (path == "/report" || path.starts_with("/report/"))
        return report(request, path.substr(7));
    return PlainResponse(404, "Not found.\n");
}

WebResponse WebRoutes::report(const WebRequest& request, const std::string& rest) {
    if (std::optional<WebResponse> refused = access_.refusal(request))
        return std::move(*refused);
    ReportOptions options;
    options.now = clock_ ? clock_() : 0;
    std::vector<ReportTable> tables =
        ledger_.with([&](Database& db) { return ReportTables(db, options); });
    WebResponse r;
    r.headers.emplace_back("Cache-Control", "no-store");
    if (rest.empty() || rest == "/") {
        std::vector<ReportDay> days =
            ledger_.with([&](Database& db) { return ReportDays(db, options); });
        r.body = ReportPage(tables, days, options);
        r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        return r;
    }
    // "/3.csv": the third table.
    std::size_t number = 0;
    // "/12.csv" has its first non-digit at 3, which is its size 7 less 4. Fewer than ten
    // characters means at most four digits, so stoul cannot overflow; other forms leave 0 and get
    // 404.
    if (rest.size() > 5 && rest.ends_with(".csv") &&
        rest.find_first_not_of("0123456789", 1) == rest.size() - 4 && rest.size() < 10)
        number = std::stoul(rest.substr(1, rest.size() - 5));
    if (number == 0 || number > tables.size())
        return PlainResponse(404, "Not found.\n");
    std::ostringstream csv;
    options.csv = true;
    WriteReport({tables[number - 1]}, options, csv);
    r.body = csv.str();
    r.headers.emplace_back("Content-Type", "text/csv; charset=utf-8");
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"filereq-report-" +
                                                      std::to_string(number) + ".csv\"");
    return r;
}

}  // namespace doorhost
