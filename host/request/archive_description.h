// What an archive says of itself: the FILE_ID.DIZ (else the DESC.SDI) that uploaders put at
// its top, for a file that the sysop's descriptions do not describe. Read once for a file of
// one size and time and kept (in the area index where there is one), since opening an archive
// costs more than a line of FILES.BBS.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace doorhost {

// As long as a FILE_ID.DIZ is taken, as BBS packages cap an imported one.
inline constexpr std::size_t MaxArchiveDescription = 4000;

// `raw` as one description: cut at a DOS end of file (a SAUCE record follows it), ANSI
// sequences and control characters out, its lines joined by one blank, runs of blanks one
// blank, at most MaxArchiveDescription characters. CP437 stays CP437.
std::string CleanArchiveDescription(std::string_view raw);

// The description inside the archive `path`; empty when it holds none or is no archive.
std::string ReadArchiveDescription(const std::filesystem::path& path);

class ArchiveDescriptions {
  public:
    virtual ~ArchiveDescriptions() = default;
    // What the archive `path`, of that size and time, says of itself; empty: nothing.
    virtual std::string describe(const std::filesystem::path& path, std::uint64_t size,
                                 std::time_t modified) = 0;
};

using ArchiveDescriptionReader = std::function<std::string(const std::filesystem::path&)>;

// Reads each archive once and keeps what it said, until the file's size or time changes.
class KeptArchiveDescriptions final : public ArchiveDescriptions {
  public:
    explicit KeptArchiveDescriptions(ArchiveDescriptionReader read = ReadArchiveDescription)
        : read_(std::move(read)) {}
    std::string describe(const std::filesystem::path& path, std::uint64_t size,
                         std::time_t modified) override;

  private:
    struct Kept {
        std::uint64_t size;
        std::time_t modified;
        std::string description;
    };
    ArchiveDescriptionReader read_;
    std::map<std::filesystem::path, Kept> kept_;
};

class AreaIndex;

// Keeps what each archive said in the area index, across sessions and nodes, so that one read
// (a session's, or `doorhost index` ahead of callers) serves every later one. An index that
// fails is one warning; the archives are then kept in memory only.
class IndexedArchiveDescriptions final : public ArchiveDescriptions {
  public:
    using Warn = std::function<void(const std::string&)>;
    IndexedArchiveDescriptions(std::shared_ptr<AreaIndex> index, Warn warn,
                               ArchiveDescriptionReader read = ReadArchiveDescription);
    std::string describe(const std::filesystem::path& path, std::uint64_t size,
                         std::time_t modified) override;

  private:
    std::shared_ptr<AreaIndex> index_;  // null once it failed
    Warn warn_;
    ArchiveDescriptionReader read_;
    KeptArchiveDescriptions kept_;
};

}  // namespace doorhost
