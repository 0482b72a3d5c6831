#include "host/config/refusal.h"

#include <ostream>

#include "host/base/escaped_text.h"
#include "host/node/node_log.h"

namespace doorhost {
namespace {

// Where a path may begin (after a blank, a bracket, a quote or an option's '=') and where it
// ends: a file's line number or the reason follow its ':'.
bool BeforePath(char c) {
    return c == ' ' || c == '\t' || c == '(' || c == '"' || c == '\'' || c == '=';
}
bool AfterPath(char c) {
    return c == ' ' || c == '\t' || c == ')' || c == '"' || c == '\'' || c == ':' || c == ',' ||
           c == '\n';
}

}  // namespace

std::string WithoutPaths(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '/' || (i > 0 && !BeforePath(line[i - 1]))) {
            out += line[i++];
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !AfterPath(line[end])) ++end;
        std::string_view path = line.substr(i, end - i);
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        out += path.substr(path.find_last_of('/') + (path.size() > 1 ? 1 : 0));
        i = end;
    }
    return out;
}

std::string CutLongWords(std::string_view line, std::size_t width) {
    std::string out;
    while (!line.empty()) {
        std::size_t blank = std::min(line.find_first_of(" \n"), line.size());
        std::string_view word = line.substr(0, blank);
        out += word.size() > width ? QuotedValue(word, width) : EscapedText(word);
        if (blank < line.size())
            out += line[blank];
        line.remove_prefix(std::min(blank + 1, line.size()));
    }
    return out;
}

void Refuse(const std::string& line, bool callerMaySee, std::ostream& err, NodeLog* log) {
    if (log != nullptr && !log->toStandardError())
        log->error(line);
    err << "doorhost: " << (callerMaySee ? WithoutPaths(line) : line) << "\n";
}

}  // namespace doorhost
