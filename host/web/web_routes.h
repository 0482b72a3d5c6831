// The paths `doorhost web` answers, and nothing else: /l/TOKEN (a batch link), /report and
// /report/N.csv, each also under the path of web.url, as a proxy may pass it on unchanged.
// A path is only ever compared; none reaches the file system.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "host/config/settings.h"
#include "host/web/link_download.h"
#include "host/web/report_access.h"
#include "host/web/shared_ledger.h"
#include "host/web/web_server.h"

namespace doorhost {

class WebRoutes {
  public:
    WebRoutes(const Settings& settings, SharedLedger& ledger, WebLog log,
              std::function<std::time_t()> clock = nullptr);

    WebResponse answer(const WebRequest& request);

  private:
    WebResponse report(const WebRequest& request, const std::string& rest);

    SharedLedger& ledger_;
    WebLog log_;
    std::function<std::time_t()> clock_;
    std::string prefix_;  // web.url's path, without its last slash
    LinkDownloads links_;
    ReportAccess access_;
};

// The path of a URL ("https://bbs.example/filereq/" gives "/filereq"); "" for none.
std::string UrlPath(const std::string& url);

}  // namespace doorhost
