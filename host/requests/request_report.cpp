#include "host/requests/request_report.h"

namespace doorhost {
namespace {

constexpr std::size_t NameColumn = 28;

std::string Outcome(const RequestLine& line) {
    auto withNote = [&](std::string text) {
        return line.note.empty() ? text : text + " (" + line.note + ")";
    };
    switch (line.status) {
        case LineStatus::Found: {
            std::uint64_t bytes = 0;
            for (const RequestedFile& f : line.files) bytes += f.size;
            std::string what = line.files.size() == 1
                                   ? "found in " + line.files.front().area + ", " + FormatSize(bytes)
                                   : FileCount(line.files.size()) + ", " + FormatSize(bytes);
            return withNote(what);
        }
        case LineStatus::NotFound: return withNote("not found");
        case LineStatus::Refused: return "refused: " + line.note;
        case LineStatus::OverLimit: return "not sent: " + line.note;
        case LineStatus::AlreadyRequested: return "already requested";
        case LineStatus::AreaSelected: return "file area: " + line.note;
        case LineStatus::UnknownArea: return "unknown file area";
    }
    return {};
}

}  // namespace

std::vector<std::string> DescribePlan(const RequestPlan& plan) {
    std::vector<std::string> lines;
    for (const RequestLine& line : plan.lines) {
        std::string name = line.text.size() > NameColumn - 2
                               ? line.text.substr(0, NameColumn - 5) + "..."
                               : line.text;
        name.resize(NameColumn - 2, ' ');
        lines.push_back("  " + name + Outcome(line));
    }
    lines.push_back("");
    lines.push_back("  " + FileCount(plan.batch.size()) + ", " + FormatSize(plan.bytes) + " in all");
    return lines;
}

std::string SendQuestion(const RequestPlan& plan) {
    return "Send " + FileCount(plan.batch.size()) + " (" + FormatSize(plan.bytes) + ")? [Y/n]";
}

}  // namespace doorhost
