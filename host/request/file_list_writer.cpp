#include "host/request/file_list_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "host/base/counts.h"
#include "host/base/write_all.h"
#include "host/request/file_descriptions.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t Width = 79;
constexpr std::size_t NameWidth = 12;  // an 8.3 name
constexpr std::size_t SizeWidth = 9;
// Name, blank, size, two blanks, date, two blanks: the description's column.
constexpr std::size_t DescriptionColumn = NameWidth + 1 + SizeWidth + 2 + 10 + 2;

std::string Date(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// A name as the list shows it: a control byte of a Unix name would act on the caller's screen.
std::string ShownName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

// `text` in lines of at most `width`, broken at blanks where it can be.
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size())
            break;
        std::size_t end = i + width;
        if (end >= text.size()) {
            lines.push_back(text.substr(i));
            break;
        }
        // Only this line's span is searched: a search back from `end` over a long word would
        // cross the whole word again for each of its lines.
        std::size_t blank = std::string_view(text).substr(i, width + 1).rfind(' ');
        blank = blank == std::string_view::npos ? end : i + blank;  // a longer word is cut
        lines.push_back(text.substr(i, blank - i));
        i = blank;
    }
    return lines;
}

void Line(std::string& out, std::string_view text) {
    out.append(text.substr(0, Width));
    out += "\r\n";
}

void FileLines(std::string& out, const ListedFile& file) {
    std::string name = ShownName(file.name);
    if (name.size() > NameWidth) {
        for (std::size_t i = 0; i < name.size(); i += Width) Line(out, name.substr(i, Width));
        name.clear();
    }
    char head[DescriptionColumn + 32];
    std::snprintf(head, sizeof head, "%-*s %*s  %s", static_cast<int>(NameWidth), name.c_str(),
                  static_cast<int>(SizeWidth), GroupDigits(file.size).c_str(),
                  Date(file.modified).c_str());
    std::vector<std::string> description =
        Wrap(PrintableDescription(file.description), Width - DescriptionColumn);
    std::string first = head;
    if (!description.empty())
        first += "  " + description[0];
    Line(out, first);
    for (std::size_t i = 1; i < description.size(); ++i)
        Line(out, std::string(DescriptionColumn, ' ') + description[i]);
}

}  // namespace

std::vector<ListedArea> ScanAreas(const std::vector<FileArea>& areas, std::vector<std::string>& why,
                                  const DirectoryReader& read, ArchiveDescriptions* archives,
                                  std::vector<std::string>* warnings) {
    KeptArchiveDescriptions kept;
    if (archives == nullptr)
        archives = &kept;
    std::vector<ListedArea> listed;
    for (const FileArea& area : areas) {
        ListedArea& out = listed.emplace_back();
        out.area = &area;
        std::error_code ec;
        fs::path root = fs::canonical(area.dir, ec);
        if (ec) {
            why.push_back("area " + area.name + ": " + area.dir.string() + ": " + ec.message());
            continue;
        }
        std::vector<std::string> cut;
        std::vector<AreaName> names = ListArea(area, root, read, ec, &cut);
        if (warnings != nullptr)
            for (const std::string& line : cut)
                warnings->push_back("area " + area.name + ": " + line);
        if (ec) {
            why.push_back("area " + area.name + ": " + root.string() + ": " + ec.message());
            continue;
        }
        out.files.reserve(names.size());
        for (AreaName& name : names) {
            // Listed as a request would take it.
            fs::path real;
            struct stat st {};
            if (LookInArea(root, name.name, real, st) != Reason::None)
                continue;
            auto size = static_cast<std::uint64_t>(st.st_size);
            std::string description =
                DescriptionOf(name, root / name.name, size, st.st_mtime, *archives);
            out.files.push_back({std::move(name.name), size, st.st_mtime, std::move(description)});
        }
    }
    return listed;
}

std::string FormatFileList(const std::string& bbsName, const std::vector<ListedArea>& areas,
                           std::time_t now, std::optional<std::time_t> since, int newDays) {
    std::string out;
    std::string title = since ? "New files on " + bbsName + ", the last " +
                                    std::to_string(newDays) + (newDays == 1 ? " day" : " days")
                              : "All files on " + bbsName;
    title = PrintableDescription(title);
    Line(out, title);
    Line(out, "Made " + Date(now));
    Line(out, std::string(std::min(title.size(), Width), '='));
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    for (const ListedArea& area : areas) {
        std::size_t shown = 0;
        std::string text;
        for (const ListedFile& file : area.files) {
            if (since && file.modified <= *since)
                continue;
            FileLines(text, file);
            ++shown;
            bytes += file.size;
        }
        if (since && shown == 0)
            continue;  // NEWFILES names only the areas that have new files
        files += shown;
        out += "\r\n";
        std::string head = "[" + area.area->name + "]";
        if (!area.area->description.empty())
            head += "  " + PrintableDescription(area.area->description);
        Line(out, head);
        out += text;
        if (shown == 0)
            Line(out, "(no files)");
    }
    out += "\r\n";
    if (since && files == 0)
        Line(out, "No new files.");
    else
        Line(out, GroupDigits(files) + (files == 1 ? " file, " : " files, ") + GroupDigits(bytes) +
                      (bytes == 1 ? " byte" : " bytes"));
    return out;
}

int WriteLists(const std::vector<FileArea>& fileAreas, const FileLists& lists, std::time_t now,
               std::ostream& err, ArchiveDescriptions* archives) {
    std::vector<std::string> why, warnings;
    std::vector<ListedArea> areas = ScanAreas(fileAreas, why, ReadDirectory, archives, &warnings);
    for (const std::string& line : warnings) err << "doorhost lists: warning: " << line << "\n";
    for (const std::string& line : why) err << "doorhost lists: " << line << "\n";
    // An area unmounted for a while would publish a list without it; the lists callers have
    // stay until every area reads again.
    if (!why.empty()) {
        err << "doorhost lists: no list written: the published ones are left as they were\n";
        return 1;
    }
    int status = 0;
    struct List {
        const fs::path& path;
        std::optional<std::time_t> since;
    };
    const List wanted[] = {
        {lists.allFiles, std::nullopt},
        {lists.newFiles, now - static_cast<std::time_t>(lists.newDays) * 24 * 3600},
    };
    for (const List& list : wanted) {
        if (list.path.empty())
            continue;
        std::string reason;
        if (!ReplaceFile(list.path,
                         FormatFileList(lists.bbsName, areas, now, list.since, lists.newDays),
                         reason)) {
            err << "doorhost lists: " << list.path.string() << ": not written: " << reason << "\n";
            status = 1;
        }
    }
    return status;
}

}  // namespace doorhost
