// What a batch link serves: its one file, with ranges so a browser resumes it, or its files
// as one ZIP made as it goes. A use is taken by each download from the first byte; a resumed
// one takes none while the link has served less than its uses' worth of bytes. Any token that
// finds no live link gets 404 and nothing else.
#pragma once

#include <ctime>
#include <functional>
#include <string_view>
#include <vector>

#include "host/request/file_area.h"
#include "host/web/shared_ledger.h"
#include "host/web/web_server.h"

namespace doorhost {

struct LinkDownloads {
    SharedLedger& ledger;
    const std::vector<FileArea>& areas;
    const std::vector<MagicName>& magic;
    WebLog log;
    std::function<std::time_t()> clock = nullptr;  // null: the system's

    WebResponse serve(const WebRequest& request, std::string_view token) const;
};

}  // namespace doorhost
