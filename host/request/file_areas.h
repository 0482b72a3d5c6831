// The sysop's file areas and the lookup of a requested name in them: case-insensitive, with
// `*` and `?`, regular files only, never a hidden (dot) file, and never a symbolic link that
// leads out of its area.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "host/ledger/request_outcome.h"
#include "host/request/archive_description.h"
#include "host/request/file_area.h"
#include "host/transfers/transfer.h"

namespace doorhost {

// `*` any run of characters, `?` one character, without regard to ASCII case. A leading dot
// of the name is matched only by a dot, as in a shell.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// One directory entry's name: not empty, no separator or drive, not "." or "..".
bool PlainName(std::string_view name);

// The names in `dir`, without "." and ".."; on an error, those read before it, with `ec` set.
std::vector<std::string> ReadDirectory(const std::filesystem::path& dir, std::error_code& ec);
// How the areas read a directory: a seam, so tests can count the listings.
using DirectoryReader =
    std::function<std::vector<std::string>(const std::filesystem::path&, std::error_code&)>;

// One name an area offers, and what its descriptions say of it.
struct AreaName {
    std::string name;
    std::string description;  // as the descriptions file has it (CP437); empty: none
    // The archive's own description, if it has one, goes before `description`.
    bool askArchive = false;
};

// The names of the area (its directory `root`, read with `read`) that may be offered, in name
// order: no hidden (dot) name, not the descriptions file itself, and with `listed_only` only
// those its descriptions list. On an error, what was read before it, with `ec` set. With
// `warnings`, each descriptions file whose descriptions were cut adds its one warning.
std::vector<AreaName> ListArea(const FileArea& area, const std::filesystem::path& root,
                               const DirectoryReader& read, std::error_code& ec,
                               std::vector<std::string>* warnings = nullptr);

// What a request takes `name` (an entry of the area whose resolved root is `root`) to be: a
// regular file, its links resolved into `real` and its status into `st`, or the reason it is
// not taken (Reason::None when it is). A session and the lists judge by this one look.
Reason LookInArea(const std::filesystem::path& root, const std::string& name,
                  std::filesystem::path& real, struct stat& st);

// The description of `name`, a regular file at `path` of that size and time: its archive's,
// when that comes first and it has one.
std::string DescriptionOf(const AreaName& name, const std::filesystem::path& path,
                          std::uint64_t size, std::time_t modified, ArchiveDescriptions& archives);

struct AreaFile {
    const FileArea* area = nullptr;
    std::filesystem::path path;
    std::filesystem::path real;  // path with its links resolved, inside the area
    std::string name;
    std::uint64_t size = 0;
    dev_t device = 0;  // with inode: the same file however it was named
    ino_t inode = 0;
    std::string description;  // the sysop's; FileAreas::descriptionOf gives the one to show
    std::time_t modified = 0;
    bool askArchive = false;  // as AreaName's
};

struct AreaMatch {
    std::vector<AreaFile> files;
    // Names that matched but are not offered: a directory, a link out of its area, ...
    std::vector<std::pair<std::string, Reason>> refused;  // name, why
    bool capped = false;                                  // more files matched than the cap allows
};

// Stores the text of an archive's listing under `name` for a batch to send; nullopt with
// `why` when it cannot.
using ListingWriter = std::function<std::optional<OutgoingFile>(
    const std::string& name, const std::string& text, std::string& why)>;

// Listings in a private directory of their own, removed with it.
ListingWriter PrivateListings();

class AreaIndex;

class FileAreas {
  public:
    explicit FileAreas(std::vector<FileArea> areas, DirectoryReader read = ReadDirectory,
                       std::vector<MagicName> magic = {},
                       std::shared_ptr<ArchiveDescriptions> archives =
                           std::make_shared<KeptArchiveDescriptions>());

    const std::vector<FileArea>& areas() const { return areas_; }
    const std::vector<MagicName>& magic() const { return magic_; }
    // The area of that name, without regard to case; null when there is none.
    const FileArea* find(std::string_view name) const;
    // The description of a file found in an area, its archive's own where that comes first.
    std::string descriptionOf(const AreaFile& file) const;
    // Where archives' listings are stored to be sent; none: they are not offered.
    void offerListings(ListingWriter write) { listings_ = std::move(write); }
    const ListingWriter& listings() const { return listings_; }
    // Areas are looked up in `index`, made current first where it is older than the area;
    // where it cannot be used, the directory is listed and `warn` told why. What archives say
    // of themselves is kept there too.
    void useIndex(std::shared_ptr<AreaIndex> index,
                  std::function<void(const std::string&)> warn = {}) {
        archives_ = std::make_shared<IndexedArchiveDescriptions>(index, warn);
        index_ = std::move(index);
        warn_ = std::move(warn);
    }

  private:
    friend class AreaListings;
    std::vector<FileArea> areas_;
    DirectoryReader read_;
    std::vector<MagicName> magic_;
    std::shared_ptr<ArchiveDescriptions> archives_;  // kept across batches
    ListingWriter listings_;
    std::shared_ptr<AreaIndex> index_;
    std::function<void(const std::string&)> warn_;
};

// One batch's view of the areas: each area's directory is listed (or its index entry made
// current), and each name looked at, once, when first needed, so a list of many lines costs
// one listing per area. Made anew for every batch: a listing kept longer would offer files
// since removed and miss new ones.
class AreaListings {
  public:
    explicit AreaListings(const FileAreas& areas) : areas_(areas) {}

    // The files of `area` (every area when null) that `pattern` names, in area order and then
    // name order; at most `cap` of them.
    AreaMatch match(std::string_view pattern, const FileArea* area, std::size_t cap);

  private:
    struct Entry {
        AreaName name;
        bool looked = false;            // file or refused below is known
        std::optional<AreaFile> file;   // a regular file inside its area
        Reason refused = Reason::None;  // else why not
    };
    struct Listing {
        std::filesystem::path root;  // the area's directory, its links resolved
        std::vector<Entry> entries;  // in name order, hidden names left out
        // A name without `*` or `?` is found by its folded form, a pattern by its folded
        // literal prefix, so a long list costs no scan of a large area per line.
        std::unordered_map<std::string, std::vector<std::size_t>> byFolded;
        std::vector<std::pair<std::string, std::size_t>> folded;  // sorted
    };

    struct Indexed {
        std::filesystem::path root;
        std::optional<std::int64_t> key;  // none: the index cannot serve this area
        bool abandoned = false;           // the wait for the index was given up: nothing
    };

    Listing& listing(const FileArea& area);
    // The area's current entry in the index, or an abandoned one; null without one, or when
    // it cannot be used.
    const Indexed* indexed(const FileArea& area);
    static void look(const FileArea& area, const std::filesystem::path& root, Entry& entry);
    // The entries `pattern` names, in name order.
    static std::vector<std::size_t> candidates(const Listing& list, std::string_view pattern);
    void matchIn(const FileArea& area, std::string_view pattern, std::size_t cap, AreaMatch& found);
    // Adds the entry to what was found; false once the cap is reached.
    static bool offer(const Entry& entry, std::size_t cap, AreaMatch& found);

    const FileAreas& areas_;
    std::map<const FileArea*, Listing> listings_;
    std::map<const FileArea*, Indexed> indexed_;
    // The names the index offered, once looked at.
    std::map<std::pair<const FileArea*, std::string>, Entry> looked_;
};

}  // namespace doorhost
