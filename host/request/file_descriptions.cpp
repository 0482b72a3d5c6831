#include "host/request/file_descriptions.h"

#include <strings.h>

#include <cctype>

#include "host/base/dos_text.h"
#include "host/base/escaped_text.h"
#include "host/base/regular_file.h"
#include "host/base/text_case.h"

namespace doorhost {
namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// A FILES.BBS may be written with a description file's size to spare: more is no sysop's text.
constexpr std::size_t MaxDescriptionsBytes = 64u << 20;

}  // namespace

const std::string* FileDescriptions::find(std::string_view name) const {
    auto found = byName_.find(Lowered(name));
    return found == byName_.end() ? nullptr : &found->second;
}

void FileDescriptions::add(std::string_view name, std::string description) {
    byName_.try_emplace(Lowered(name), std::move(description));
}

void FileDescriptions::noteCut(std::size_t line) {
    if (cut_.count++ == 0)
        cut_.firstLine = line;
}

FileDescriptions ParseDescriptions(std::string_view text, DescriptionFormat format) {
    FileDescriptions descriptions;
    std::string name, description;
    std::size_t number = 0, first = 0;  // the line read, the line `name` is on
    bool cut = false;
    // Appends what fits below MaxDescription: a description that goes on for megabytes is
    // cut, not kept.
    auto append = [&](std::string_view part) {
        if (part.size() > MaxDescription - description.size()) {
            part = part.substr(0, MaxDescription - description.size());
            cut = true;
        }
        description += part;
    };
    auto flush = [&] {
        if (!name.empty()) {
            if (cut)
                descriptions.noteCut(first);
            descriptions.add(name, description);
        }
        name.clear();
        description.clear();
        cut = false;
    };
    for (std::string_view line : DosTextLines(text)) {
        ++number;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (format == DescriptionFormat::FilesBbs) {
            std::string_view rest = TrimLine(line);
            if (rest.empty() || line.front() == '-') {
                flush();  // a comment ends the description above it
                continue;
            }
            if (Blank(line.front()) || line.front() == '|' || line.front() == '+') {
                if (rest.front() == '|' || rest.front() == '+')
                    rest = TrimLine(rest.substr(1));
                if (!name.empty() && !rest.empty()) {
                    if (!description.empty())
                        append(" ");
                    append(rest);
                }
                continue;
            }
            flush();
            std::size_t blank = line.find_first_of(" \t");
            name = line.substr(0, blank);
            first = number;
            if (blank != std::string_view::npos)
                append(TrimLine(line.substr(blank)));
        } else {
            std::string_view rest = TrimLine(line);
            if (rest.empty())
                continue;
            std::string_view fileName;
            if (rest.front() == '"') {
                std::size_t close = rest.find('"', 1);
                if (close == std::string_view::npos)
                    continue;  // a name that never ends names nothing
                fileName = rest.substr(1, close - 1);
                rest.remove_prefix(close + 1);
            } else {
                std::size_t blank = rest.find_first_of(" \t");
                fileName = rest.substr(0, blank);
                rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank);
            }
            // 4DOS keeps other programs' data after a ^D.
            rest = rest.substr(0, rest.find('\x04'));
            if (fileName.empty())
                continue;
            name = fileName;
            first = number;
            append(TrimLine(rest));
            flush();
        }
    }
    flush();
    return descriptions;
}

std::string CutWarning(std::string_view fileName, const CutDescriptions& cut) {
    std::string line = EscapedText(fileName) + ":" + std::to_string(cut.firstLine) +
                       ": a description of more than " + std::to_string(MaxDescription) +
                       " characters is cut there";
    if (cut.count > 1)
        line += ", and " + std::to_string(cut.count - 1) + " more after it";
    return line;
}

DescriptionFormat FormatOfDescriptions(std::string_view fileName) {
    return fileName.size() == 12 && ::strncasecmp(fileName.data(), "descript.ion", 12) == 0
               ? DescriptionFormat::DescriptIon
               : DescriptionFormat::FilesBbs;
}

std::string FindDescriptionsFile(const std::vector<std::string>& names, std::string_view wanted) {
    auto find = [&](std::string_view want) -> std::string {
        for (const std::string& name : names)
            if (name.size() == want.size() &&
                ::strncasecmp(name.data(), want.data(), want.size()) == 0)
                return name;
        return {};
    };
    if (!wanted.empty())
        return find(wanted);
    std::string found = find("files.bbs");
    return found.empty() ? find("descript.ion") : found;
}

std::vector<DescriptionsFile> FindDescriptionsFiles(const std::vector<std::string>& names,
                                                    const FileArea& area) {
    std::vector<DescriptionsFile> files;
    for (DescriptionSource source : area.descriptionsFrom) {
        if (source == DescriptionSource::FileIdDiz)
            continue;
        auto format = source == DescriptionSource::FilesBbs ? DescriptionFormat::FilesBbs
                                                            : DescriptionFormat::DescriptIon;
        std::string wanted = format == DescriptionFormat::FilesBbs ? "files.bbs" : "descript.ion";
        if (!area.descriptions.empty() && FormatOfDescriptions(area.descriptions) == format)
            wanted = area.descriptions;
        std::string found = FindDescriptionsFile(names, wanted);
        if (!found.empty())
            files.push_back({source, std::move(found)});
    }
    return files;
}

std::optional<FileDescriptions> ReadDescriptions(const std::filesystem::path& dir,
                                                 const std::string& name, std::string& why) {
    std::error_code ec;
    std::filesystem::path path = dir / name;
    if (std::filesystem::file_size(path, ec) > MaxDescriptionsBytes && !ec) {
        why = "larger than 64 MiB";
        return std::nullopt;
    }
    try {
        return ParseDescriptions(ReadRegularFile(path), FormatOfDescriptions(name));
    } catch (const UnreadableFile& e) {
        why = e.what();
        return std::nullopt;
    }
}

std::string PrintableDescription(std::string_view description) {
    std::string out;
    out.reserve(description.size());
    for (char c : description) {
        auto u = static_cast<unsigned char>(c);
        char shown = u < 0x20 || u == 0x7F ? ' ' : c;
        if (shown == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += shown;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace doorhost
