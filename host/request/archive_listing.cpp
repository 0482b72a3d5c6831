#include "host/request/archive_listing.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/base/counts.h"
#include "host/request/archive_reader.h"
#include "host/transfers/transfer.h"

namespace doorhost {
namespace {

constexpr std::string_view Suffix = ".LIST";
constexpr std::size_t ShownName = 48;
// A member that claims more than this many times its archive's size is not packed, it is a bomb.
constexpr std::uint64_t BombRatio = 1000;

// The name as one row shows it: control characters as "?", cut with "...".
std::string Shown(std::string_view name, bool& control) {
    std::string out;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        bool bad = u < 0x20 || u == 0x7F;
        control = control || bad;
        out += bad ? '?' : c;
    }
    if (out.size() > ShownName)
        out = out.substr(0, ShownName - 3) + "...";
    return out;
}

bool ClimbsOut(std::string_view name) {
    if (name.starts_with('/'))
        return true;
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t end = name.find_first_of("/\\", at);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(at, end - at) == "..")
            return true;
        at = end + 1;
    }
    return false;
}

std::string Date(std::optional<std::time_t> when) {
    char text[32] = "";
    std::tm tm{};
    if (when && ::localtime_r(&*when, &tm) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

void Line(std::string& out, std::string_view text) {
    out += text;
    out += "\r\n";
}

}  // namespace

std::optional<std::string_view> ListingOf(std::string_view name) {
    if (name.size() <= Suffix.size() || name.find_first_of("*?") != std::string_view::npos)
        return std::nullopt;
    std::string_view tail = name.substr(name.size() - Suffix.size());
    if (::strncasecmp(tail.data(), Suffix.data(), Suffix.size()) != 0)
        return std::nullopt;
    return name.substr(0, name.size() - Suffix.size());
}

std::string ListingName(std::string_view name) {
    std::string stem(name.substr(0, name.rfind('.')));
    return (stem.empty() ? std::string(name) : stem) + ".LST";
}

std::string ArchiveListing(const std::filesystem::path& path, std::string_view name) {
    bool control = false;
    std::string out;
    std::string head = Shown(name, control);
    std::string why;
    ArchiveBounds bounds;
    bounds.entries = MaxListedEntries + 1;  // one more tells that there are more
    std::unique_ptr<ArchiveReader> archive = ArchiveReader::open(path, bounds, why);
    if (!archive) {
        Line(out, head + ": cannot be read as an archive (" + why + ").");
        return out;
    }
    Line(out, "Contents of " + head + " (" + ByteCount(archive->fileSize()) + ")");
    Line(out, "");
    Line(out, "          Size  Date              Name");
    std::size_t entries = 0, climbing = 0;
    std::uint64_t unpacked = 0;
    bool textFull = false, more = false;
    while (std::optional<ArchiveEntry> entry = archive->next()) {
        if (entries == MaxListedEntries) {
            more = true;
            break;
        }
        bool bad = false;
        std::string shown = Shown(entry->name, bad);
        control = control || bad;
        if (ClimbsOut(entry->name))
            ++climbing;
        char row[160];
        std::string size = entry->directory ? std::string("<dir>")
                           : entry->size    ? GroupDigits(*entry->size)
                                            : std::string("?");
        std::snprintf(row, sizeof row, "%14s  %-16s  %s", size.c_str(),
                      Date(entry->modified).c_str(), shown.c_str());
        // Room is kept for the lines after the members.
        if (out.size() + std::strlen(row) + 2 > MaxListingBytes - 1024) {
            textFull = true;
            break;
        }
        Line(out, row);
        ++entries;
        if (entry->size)
            unpacked += *entry->size;
    }
    Line(out, "");
    Line(out, Counted(entries, "entry", "entries") + ", " + ByteCount(unpacked) + " unpacked.");
    // One line for each thing a sysop or caller should know of it.
    if (textFull)
        Line(out, "Listing cut: the rest would make it over " + SizeText(MaxListingBytes) + ".");
    else if (archive->cut() || more)
        Line(out, "Listing cut after " + Counted(entries, "entry", "entries") + ": " +
                      (archive->cut() ? archive->why() : std::string("the archive holds more")) +
                      ".");
    else if (!archive->why().empty())
        Line(out, "Listing cut: the archive cannot be read further (" + archive->why() + ").");
    if (climbing > 0)
        Line(out, "Warning: " + Counted(climbing, "name climbs", "names climb") +
                      " out of the archive (\"..\" or \"/\"): do not unpack it as it is.");
    if (control)
        Line(out, "Warning: names with control characters, shown here with \"?\" for each.");
    if (unpacked > 1024 * 1024 &&
        unpacked / std::max<std::uint64_t>(archive->fileSize(), 1) > BombRatio)
        Line(out, "Warning: its members claim " + SizeText(unpacked) + " from a file of " +
                      SizeText(archive->fileSize()) + ": do not unpack it.");
    return out;
}

}  // namespace doorhost
