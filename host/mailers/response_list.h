// The response list a request processor leaves for its mailer (FSC-0086): one file a line,
// its first character saying what the mailer does with the file once the session is over.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace doorhost {

enum class AfterSending : char {
    Keep = '+',          // the sysop's files
    Delete = '-',        // erased after the session, sent or not: a file made for this request
    DeleteIfSent = '=',  // erased once sent
};

struct ResponseEntry {
    std::filesystem::path path;
    AfterSending after = AfterSending::Keep;
};

// A mailer takes a path up to its first blank and a relative path from its own working
// directory: only an absolute path without blanks or control characters can be listed.
bool ListablePath(const std::filesystem::path& path);

// One line each, LF ends. Throws std::invalid_argument for a path that is not listable.
std::string ResponseListText(const std::vector<ResponseEntry>& entries);

// Writes `text` as `file` through a temporary name beside it, so that the mailer never reads
// half a list. Throws std::system_error.
void WriteResponseList(const std::filesystem::path& file, std::string_view text);

}  // namespace doorhost
