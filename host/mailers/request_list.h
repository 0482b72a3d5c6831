// A mailer's request list (.REQ, FTS-0006): one file name a line, which may be followed by
// "!password" and by an update word, "+time" (send it only if newer than that) or "-time" (only
// if older), the time in seconds since 1970 UTC. No "[area]" lines: every open area is searched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/mailers/mailer_file_error.h"

namespace doorhost {

struct RequestedFile {
    enum class Update { None, Newer, Older };

    std::size_t line = 0;  // in the list, from 1
    std::string name;      // the line's first word; for a refused line what it shows instead
    std::optional<std::string> password;  // never logged, never shown
    Update update = Update::None;
    std::int64_t since = 0;  // Newer, Older: seconds since 1970 UTC
    bool extraWords = false;
    std::string refused;     // not empty: not looked up, and why
    bool badUpdate = false;  // refused for its update word
};

// The lines that are not blank, each as one RequestedFile. Throws MailerFileError when the list
// is no text at all (a NUL byte).
std::vector<RequestedFile> ParseRequestList(std::string_view text);

}  // namespace doorhost
