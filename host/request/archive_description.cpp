#include "host/request/archive_description.h"

#include <strings.h>

#include "host/request/archive_reader.h"
#include "host/request/area_index.h"

namespace doorhost {
namespace {

// A FILE_ID.DIZ of ANSI art holds more bytes than it shows: read this much of it.
constexpr std::size_t MaxDescriptionBytes = 4 * MaxArchiveDescription;

bool Named(std::string_view entry, std::string_view name) {
    while (entry.starts_with("./")) entry.remove_prefix(2);
    return entry.size() == name.size() &&
           ::strncasecmp(entry.data(), name.data(), name.size()) == 0;
}

// The length of the escape sequence at the start of `text` (which begins with ESC).
std::size_t EscapeLength(std::string_view text) {
    if (text.size() < 2)
        return text.size();
    if (text[1] != '[')
        return 2;
    std::size_t i = 2;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
           static_cast<unsigned char>(text[i]) <= 0x3F)
        ++i;
    return i < text.size() && static_cast<unsigned char>(text[i]) >= 0x40 &&
                   static_cast<unsigned char>(text[i]) <= 0x7E
               ? i + 1
               : i;
}

}  // namespace

std::string CleanArchiveDescription(std::string_view raw) {
    raw = raw.substr(0, raw.find('\x1A'));
    std::string out;
    out.reserve(std::min(raw.size(), MaxArchiveDescription));
    for (std::size_t i = 0; i < raw.size() && out.size() < MaxArchiveDescription;) {
        auto c = static_cast<unsigned char>(raw[i]);
        if (c == 0x1B) {
            i += EscapeLength(raw.substr(i));
            continue;
        }
        ++i;
        // A line end, a tab or any other control character parts words.
        char shown = c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
        if (shown == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += shown;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string ReadArchiveDescription(const std::filesystem::path& path) {
    std::string why;
    std::unique_ptr<ArchiveReader> archive = ArchiveReader::open(path, ArchiveBounds{}, why);
    if (!archive)
        return {};
    std::string sdi;
    while (std::optional<ArchiveEntry> entry = archive->next()) {
        if (entry->directory)
            continue;
        if (Named(entry->name, "FILE_ID.DIZ")) {
            std::string diz = CleanArchiveDescription(archive->read(MaxDescriptionBytes));
            if (!diz.empty())
                return diz;
        } else if (sdi.empty() && Named(entry->name, "DESC.SDI")) {
            sdi = CleanArchiveDescription(archive->read(MaxDescriptionBytes));
        }
    }
    return sdi;
}

std::string KeptArchiveDescriptions::describe(const std::filesystem::path& path, std::uint64_t size,
                                              std::time_t modified) {
    auto found = kept_.find(path);
    if (found != kept_.end() && found->second.size == size && found->second.modified == modified)
        return found->second.description;
    std::string description = read_(path);
    kept_[path] = Kept{size, modified, description};
    return description;
}

IndexedArchiveDescriptions::IndexedArchiveDescriptions(std::shared_ptr<AreaIndex> index, Warn warn,
                                                       ArchiveDescriptionReader read)
    : index_(std::move(index)), warn_(std::move(warn)), read_(read), kept_(std::move(read)) {}

std::string IndexedArchiveDescriptions::describe(const std::filesystem::path& path,
                                                 std::uint64_t size, std::time_t modified) {
    if (index_) {
        try {
            if (std::optional<std::string> kept = index_->archiveDescription(path, size, modified))
                return *kept;
            std::string description = read_(path);
            index_->keepArchiveDescription(path, size, modified, description);
            return description;
        } catch (const std::exception& e) {
            if (warn_)
                warn_("area index " + index_->file().string() + ": " + e.what() +
                      ": archives' descriptions are kept for this session only");
            index_.reset();
        }
    }
    return kept_.describe(path, size, modified);
}

}  // namespace doorhost
