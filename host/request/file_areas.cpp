#include "host/request/file_areas.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/base/write_all.h"
#include "host/node/private_directory.h"
#include "host/request/area_index.h"
#include "host/request/file_descriptions.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

char Fold(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Fold(c);
    return out;
}

bool Match(std::string_view p, std::string_view n) {
    // Iterative, with one back-up point for the last star: linear in practice, never exponential.
    std::size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || Fold(p[pi]) == Fold(n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool Inside(const fs::path& file, const fs::path& dir) {
    auto f = file.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
        if (d->empty())
            continue;  // the trailing "" of a path ending in a separator
        if (f == file.end() || *f != *d)
            return false;
    }
    return true;
}

}  // namespace

bool PlainName(std::string_view name) {
    return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos && name != "." &&
           name != "..";
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.'))
        return false;
    return Match(pattern, name);
}

std::vector<std::string> ReadDirectory(const fs::path& dir, std::error_code& ec) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

std::vector<AreaName> ListArea(const FileArea& area, const fs::path& root,
                               const DirectoryReader& read, std::error_code& ec,
                               std::vector<std::string>* warnings) {
    std::vector<std::string> names = read(root, ec);
    std::vector<DescriptionsFile> files = FindDescriptionsFiles(names, area);
    std::vector<std::pair<DescriptionSource, FileDescriptions>> descriptions;
    for (const DescriptionsFile& file : files) {
        std::string why;
        if (std::optional<FileDescriptions> list = ReadDescriptions(root, file.name, why)) {
            if (list->cut().count > 0 && warnings != nullptr)
                warnings->push_back(CutWarning(file.name, list->cut()));
            descriptions.emplace_back(file.source, std::move(*list));
        }
    }
    auto archivesAt = std::find(area.descriptionsFrom.begin(), area.descriptionsFrom.end(),
                                DescriptionSource::FileIdDiz);
    // A dot-file is the system's own (".htaccess", a copy growing under a hidden name): never
    // offered, whatever the pattern; nor is the sysop's own list of descriptions.
    std::erase_if(names, [&](const std::string& name) {
        return name.empty() || name[0] == '.' ||
               std::any_of(files.begin(), files.end(),
                           [&](const DescriptionsFile& file) { return file.name == name; });
    });
    std::sort(names.begin(), names.end());
    std::vector<AreaName> listed;
    listed.reserve(names.size());
    for (std::string& name : names) {
        // A file listed with no description is listed still: the next source may describe it.
        bool inList = false;
        std::string description;
        auto from = area.descriptionsFrom.end();
        for (const auto& [source, list] : descriptions) {
            const std::string* found = list.find(name);
            inList = inList || found != nullptr;
            if (found != nullptr && !found->empty()) {
                description = *found;
                from =
                    std::find(area.descriptionsFrom.begin(), area.descriptionsFrom.end(), source);
                break;
            }
        }
        if (area.listedOnly && !inList)
            continue;
        bool askArchive = archivesAt != area.descriptionsFrom.end() && archivesAt < from;
        listed.push_back({std::move(name), std::move(description), askArchive});
    }
    return listed;
}

std::string DescriptionOf(const AreaName& name, const fs::path& path, std::uint64_t size,
                          std::time_t modified, ArchiveDescriptions& archives) {
    if (name.askArchive) {
        std::string own = archives.describe(path, size, modified);
        if (!own.empty())
            return own;
    }
    return name.description;
}

FileAreas::FileAreas(std::vector<FileArea> areas, DirectoryReader read,
                     std::vector<MagicName> magic, std::shared_ptr<ArchiveDescriptions> archives)
    : areas_(std::move(areas)),
      read_(std::move(read)),
      magic_(std::move(magic)),
      archives_(std::move(archives)) {}

const FileArea* FileAreas::find(std::string_view name) const {
    for (const FileArea& area : areas_)
        if (area.name.size() == name.size() &&
            ::strncasecmp(area.name.data(), name.data(), name.size()) == 0)
            return &area;
    return nullptr;
}

AreaMatch AreaListings::match(std::string_view pattern, const FileArea* area, std::size_t cap) {
    AreaMatch found;
    if (area != nullptr) {
        matchIn(*area, pattern, cap, found);
    } else {
        for (const FileArea& a : areas_.areas_) matchIn(a, pattern, cap, found);
    }
    return found;
}

AreaListings::Listing& AreaListings::listing(const FileArea& area) {
    auto [it, added] = listings_.try_emplace(&area);
    Listing& listing = it->second;
    if (!added)
        return listing;
    std::error_code ec;
    listing.root = fs::canonical(area.dir, ec);
    if (ec)
        return listing;  // an area that is not there offers nothing
    std::vector<AreaName> names = ListArea(area, listing.root, areas_.read_, ec);
    listing.entries.reserve(names.size());
    listing.folded.reserve(names.size());
    listing.byFolded.reserve(names.size());
    for (AreaName& name : names) {
        std::size_t index = listing.entries.size();
        std::string folded = Folded(name.name);
        listing.byFolded[folded].push_back(index);
        listing.folded.emplace_back(std::move(folded), index);
        listing.entries.push_back({std::move(name), false, {}, Reason::None});
    }
    std::sort(listing.folded.begin(), listing.folded.end());
    return listing;
}

ListingWriter PrivateListings() {
    auto dir = std::make_shared<std::unique_ptr<PrivateDirectory>>();
    auto count = std::make_shared<int>(0);
    return [dir, count](const std::string& name, const std::string& text,
                        std::string& why) -> std::optional<OutgoingFile> {
        if (!*dir && !(*dir = PrivateDirectory::Make("filereq-list", why)))
            return std::nullopt;
        // One folder each: two archives of one stem give two files of one name.
        fs::path folder = (*dir)->path() / std::to_string(++*count);
        std::error_code ec;
        fs::create_directory(folder, ec);
        fs::path path = folder / name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (ec || fd < 0) {
            why = ec ? ec.message() : std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return std::nullopt;
        }
        bool written = WriteAll(fd, text);
        if (::close(fd) != 0 || !written) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        return IdentifyOutgoing(path, name, why);
    };
}

std::string FileAreas::descriptionOf(const AreaFile& file) const {
    AreaName name{file.name, file.description, file.askArchive};
    return DescriptionOf(name, file.real, file.size, file.modified, *archives_);
}

Reason LookInArea(const fs::path& root, const std::string& name, fs::path& real, struct stat& st) {
    real = root / name;
    if (::lstat(real.c_str(), &st) != 0)
        return Reason::BrokenLink;  // gone since the area was read
    if (S_ISLNK(st.st_mode)) {
        // A link may point elsewhere inside its area, never outside it.
        std::error_code ec;
        real = fs::canonical(real, ec);
        if (ec)
            return Reason::BrokenLink;
        if (!Inside(real, root))
            return Reason::LinkOut;
        if (::stat(real.c_str(), &st) != 0)
            return Reason::BrokenLink;
    }
    if (!S_ISREG(st.st_mode))
        return Reason::NotRegular;
    // Offered and then not sent would make the totals the caller agreed to untrue.
    if (::faccessat(AT_FDCWD, real.c_str(), R_OK, AT_EACCESS) != 0)
        return Reason::Unreadable;
    return Reason::None;
}

void AreaListings::look(const FileArea& area, const fs::path& root, Entry& entry) {
    entry.looked = true;
    fs::path path = root / entry.name.name;
    fs::path real;
    struct stat st {};
    entry.refused = LookInArea(root, entry.name.name, real, st);
    if (entry.refused != Reason::None)
        return;
    entry.file = AreaFile{&area,
                          path,
                          real,
                          entry.name.name,
                          static_cast<std::uint64_t>(st.st_size),
                          st.st_dev,
                          st.st_ino,
                          entry.name.description,
                          st.st_mtime,
                          entry.name.askArchive};
}

std::vector<std::size_t> AreaListings::candidates(const Listing& list, std::string_view pattern) {
    std::size_t wild = pattern.find_first_of("*?");
    if (wild == std::string_view::npos) {
        auto found = list.byFolded.find(Folded(pattern));
        if (found == list.byFolded.end())
            return {};
        return found->second;  // in name order, as they were added
    }
    std::string prefix = Folded(pattern.substr(0, wild));
    auto first = std::lower_bound(list.folded.begin(), list.folded.end(), prefix,
                                  [](const std::pair<std::string, std::size_t>& e,
                                     const std::string& p) { return e.first < p; });
    std::vector<std::size_t> indexes;
    for (auto it = first; it != list.folded.end() && it->first.starts_with(prefix); ++it)
        if (WildcardMatch(pattern, list.entries[it->second].name.name))
            indexes.push_back(it->second);
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

const AreaListings::Indexed* AreaListings::indexed(const FileArea& area) {
    if (!areas_.index_)
        return nullptr;
    auto [it, added] = indexed_.try_emplace(&area);
    Indexed& indexed = it->second;
    if (added) {
        std::error_code ec;
        indexed.root = fs::canonical(area.dir, ec);
        if (ec)
            return nullptr;  // an area that is not there offers nothing, as its listing says
        try {
            indexed.key = areas_.index_->current(area, indexed.root);
        } catch (const std::exception& e) {
            // Ended by a hang-up or a signal: the session ends next, and lists nothing more.
            indexed.abandoned = areas_.index_->givenUp();
            if (areas_.warn_)
                areas_.warn_("area index " + areas_.index_->file().string() + ": " + e.what() +
                             "; area " + area.name +
                             (indexed.abandoned ? " is not looked at: the session is ending"
                                                : " is listed from its directory"));
        }
    }
    return indexed.key || indexed.abandoned ? &indexed : nullptr;
}

bool AreaListings::offer(const Entry& entry, std::size_t cap, AreaMatch& found) {
    if (!entry.file) {
        found.refused.emplace_back(entry.name.name, entry.refused);
        return true;
    }
    if (found.files.size() >= cap) {
        found.capped = true;
        return false;
    }
    found.files.push_back(*entry.file);
    return true;
}

void AreaListings::matchIn(const FileArea& area, std::string_view pattern, std::size_t cap,
                           AreaMatch& found) {
    if (const Indexed* index = indexed(area)) {
        if (!index->key)
            return;  // abandoned
        areas_.index_->each(*index->key, area, pattern, [&](AreaName&& name) {
            auto [it, added] = looked_.try_emplace({&area, name.name});
            Entry& entry = it->second;
            if (added) {
                entry.name = std::move(name);
                look(area, index->root, entry);
            }
            return offer(entry, cap, found);
        });
        return;
    }
    Listing& list = listing(area);
    for (std::size_t index : candidates(list, pattern)) {
        Entry& entry = list.entries[index];
        if (!entry.looked)
            look(area, list.root, entry);
        if (!offer(entry, cap, found))
            return;
    }
}

}  // namespace doorhost
