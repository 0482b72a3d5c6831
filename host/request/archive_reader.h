// An archive of a file area read with libarchive: ZIP, LHA, RAR, 7z or tar (plain or
// compressed), found by its content, never by its name (libarchive reads no ARJ). Whatever the
// archive says, reading it is bounded: the bytes read from the file, the entries looked at, and the
// unpacking that skipping a member of a compressed stream costs. Nothing is unpacked to disk.
#pragma once

#include <archive.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace doorhost {

struct ArchiveLibrary;

struct ArchiveBounds {
    std::size_t entries = 1000;              // headers read, the first one included
    std::uint64_t fileBytes = 4u << 20;      // read from the archive's file
    std::uint64_t unpackedBytes = 4u << 20;  // unpacked to get past members
};

struct ArchiveEntry {
    std::string name;  // as the archive holds it, its bytes unchanged
    std::optional<std::uint64_t> size;
    std::optional<std::time_t> modified;
    bool directory = false;
};

class ArchiveReader {
  public:
    // Opens `path`; null with `why` when it is no archive of those formats, cannot be opened,
    // or libarchive cannot be loaded (host/request/archive_library.h).
    static std::unique_ptr<ArchiveReader> open(const std::filesystem::path& path,
                                               const ArchiveBounds& bounds, std::string& why);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // The next entry; nullopt at the end, at a fault (why() says it) or at a bound (cut()).
    std::optional<ArchiveEntry> next();
    // Up to `max` bytes of the current entry's data, unpacked; short at its end or a fault.
    std::string read(std::size_t max);

    // Reading stopped at a bound rather than at the end; why() says which.
    bool cut() const { return cut_; }
    const std::string& why() const { return why_; }
    std::uint64_t fileSize() const { return fileSize_; }
    // Bytes read from the file so far.
    std::uint64_t fileBytesRead() const { return fileBytesRead_; }

  private:
    ArchiveReader() = default;
    static la_ssize_t Read(struct archive* a, void* self, const void** buffer);
    static la_int64_t Skip(struct archive* a, void* self, la_int64_t request);
    static la_int64_t Seek(struct archive* a, void* self, la_int64_t offset, int whence);
    void stop(std::string why, bool cut);

    const ArchiveLibrary* lib_ = nullptr;
    struct archive* archive_ = nullptr;
    int fd_ = -1;
    ArchiveBounds bounds_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t fileBytesRead_ = 0;
    std::uint64_t unpacked_ = 0;  // spent of bounds_.unpackedBytes
    std::size_t entries_ = 0;
    std::optional<ArchiveEntry> current_;
    bool currentRead_ = false;  // some of the current entry's data was read
    bool done_ = false;
    bool cut_ = false;
    std::string why_;
    char buffer_[8192];  // small: a member skipped costs one of these
};

}  // namespace doorhost
