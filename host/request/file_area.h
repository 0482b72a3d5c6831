// What the sysop offers for request: the file areas, their magic names, the lists made of them
// and the limits of one batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace doorhost {

// Where the descriptions of an area's files come from: the first source in the sysop's order
// that describes a file gives its description.
enum class DescriptionSource { FilesBbs, DescriptIon, FileIdDiz };

// A directory of files callers may request by name.
struct FileArea {
    std::string name;
    std::filesystem::path dir;
    std::string description;
    // The file of its files' descriptions, found in `dir` without regard to case, in the
    // place of the source its format is; empty: FILES.BBS and DESCRIPT.ION.
    std::string descriptions{};
    bool listedOnly = false;  // only files the descriptions list are offered
    std::string password{};   // of every file of the area; empty: none
    // Of single files, by name without regard to case; a file's own wins over the area's.
    std::map<std::string, std::string> passwords{};
    std::vector<DescriptionSource> descriptionsFrom{
        DescriptionSource::FilesBbs, DescriptionSource::DescriptIon, DescriptionSource::FileIdDiz};
    bool ownDescriptionsFrom = false;  // its own table set them, not the whole configuration
};

// A request line's name that sends a file of the sysop's choosing: `path`, or the newest file
// of `area` that `newest` matches (a smart magic: NODELIST is today's nodelist.NNN).
struct MagicName {
    std::string name;
    std::filesystem::path path;  // empty for a smart magic
    std::string area;
    std::string newest;
};

// The lists `doorhost lists` writes from the areas.
struct FileLists {
    std::filesystem::path allFiles;  // empty: not written
    std::filesystem::path newFiles;
    std::string bbsName = "this BBS";
    int newDays = 14;  // NEWFILES holds the files changed in these last days
};

struct Limits {
    std::uint32_t files = 20;                   // per batch download
    std::uint64_t bytes = 50ull * 1000 * 1000;  // per batch download
    std::uint64_t uploadBytes = 64ull * 1024;   // a request file is small
    std::uint32_t matchesPerLine = 50;          // wildcard matches of one request line
    std::uint32_t requestLines = 500;           // lines of one request list looked up
    // Per caller per local day, across calls and nodes, counted in the ledger. 0: none.
    std::uint64_t dailyFiles = 0;
    std::uint64_t dailyBytes = 0;
    // Wrong passwords: after this many in one request the rest of it is not looked up, and
    // after `wrongPasswordsPerDay` in a day (of a caller, or of a mailer's remote, counted in
    // the ledger) no protected file goes to him until the next. 0: no such limit.
    std::uint32_t wrongPasswords = 2;
    std::uint32_t wrongPasswordsPerDay = 10;
    bool daily() const { return dailyFiles != 0 || dailyBytes != 0; }
};

}  // namespace doorhost
