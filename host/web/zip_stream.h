// A ZIP of files made as it is read: stored, not compressed (what a BBS offers is compressed
// already), each file's CRC-32 taken while its bytes go by and written after them, so nothing
// is copied first and the archive's length is known before its first byte.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/transfers/transfer.h"

namespace doorhost {

struct ZipEntry {
    std::string name;  // in the archive
    OutgoingFile file;
    std::time_t modified = 0;
};

class ZipStream {
  public:
    // Nullopt, with `why`, for what a ZIP without its 64-bit extension cannot hold: 65535
    // files or 4 GiB.
    static std::unique_ptr<ZipStream> Make(std::vector<ZipEntry> entries, std::string& why);
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    std::uint64_t size() const { return size_; }
    // The next bytes, at most `max`: 0 at the end, -1 when a file cannot be read or is not
    // what it was (shorter, or another file), with `why`.
    ssize_t read(char* buffer, std::size_t max, std::string& why);

  private:
    explicit ZipStream(std::vector<ZipEntry> entries);
    void closeFile();
    bool openFile(std::string& why);
    std::string localHeader(const ZipEntry& entry) const;
    std::string descriptor() const;
    std::string centralDirectory() const;

    std::vector<ZipEntry> entries_;
    std::uint64_t size_ = 0;
    enum class Phase { Header, Data, Descriptor, Central, Done } phase_ = Phase::Header;
    std::size_t index_ = 0;
    std::string pending_;  // made, not yet read
    std::size_t pendingAt_ = 0;
    int fd_ = -1;
    std::uint64_t done_ = 0;  // of the current file
    std::uint32_t crc_ = 0;
    std::vector<std::uint32_t> crcs_;
    std::vector<std::uint32_t> offsets_;
    std::uint64_t written_ = 0;
};

}  // namespace doorhost
