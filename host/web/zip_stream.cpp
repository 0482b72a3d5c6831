#include "host/web/zip_stream.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace doorhost {
namespace {

constexpr std::uint16_t Version = 20;  // 2.0: a data descriptor after the file's bytes
constexpr std::uint16_t LengthAfterData = 1u << 3;
constexpr std::uint16_t Utf8Name = 1u << 11;
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t DescriptorSize = 16;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t EndSize = 22;

void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

bool Ascii(const std::string& name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::uint16_t Flags(const std::string& name) {
    // Names that are not ASCII are the file system's, which on Linux is UTF-8.
    return LengthAfterData | (Ascii(name) ? 0 : Utf8Name);
}

// MS-DOS date and time, in local time as DOS kept them; 1980 at the earliest.
std::pair<std::uint16_t, std::uint16_t> DosTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    if (local.tm_year < 80)
        return {0, (1 << 5) | 1};
    auto time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                           (local.tm_sec / 2));
    auto date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                           local.tm_mday);
    return {time, date};
}

}  // namespace

std::unique_ptr<ZipStream> ZipStream::Make(std::vector<ZipEntry> entries, std::string& why) {
    constexpr std::uint64_t Max32 = std::numeric_limits<std::uint32_t>::max();
    if (entries.size() >= 0xffff) {
        why = "too many files for one ZIP";
        return nullptr;
    }
    std::uint64_t size = EndSize;
    for (const ZipEntry& e : entries) {
        if (e.name.size() > 0xffff) {
            why = "a name too long for a ZIP";
            return nullptr;
        }
        size += LocalHeaderSize + e.name.size() + e.file.size + DescriptorSize;
        size += CentralHeaderSize + e.name.size();
    }
    if (size >= Max32) {
        why = "a batch of 4 GiB or more";
        return nullptr;
    }
    std::unique_ptr<ZipStream> stream(new ZipStream(std::move(entries)));
    stream->size_ = size;
    return stream;
}

ZipStream::ZipStream(std::vector<ZipEntry> entries) : entries_(std::move(entries)) {}

ZipStream::~ZipStream() {
    closeFile();
}

void ZipStream::closeFile() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool ZipStream::openFile(std::string& why) {
    fd_ = OpenOutgoing(entries_[index_].file, why);
    return fd_ >= 0;
}

std::string ZipStream::localHeader(const ZipEntry& e) const {
    std::string h;
    auto [time, date] = DosTime(e.modified);
    Put32(h, 0x04034b50);
    Put16(h, Version);
    Put16(h, Flags(e.name));
    Put16(h, 0);  // stored
    Put16(h, time);
    Put16(h, date);
    // The CRC follows the data; the sizes are known, and readers that read the archive as a
    // stream, without its directory, need them to find the end of a stored file.
    Put32(h, 0);
    Put32(h, static_cast<std::uint32_t>(e.file.size));
    Put32(h, static_cast<std::uint32_t>(e.file.size));
    Put16(h, static_cast<std::uint32_t>(e.name.size()));
    Put16(h, 0);
    return h + e.name;
}

std::string ZipStream::descriptor() const {
    std::string d;
    Put32(d, 0x08074b50);
    Put32(d, crc_);
    Put32(d, static_cast<std::uint32_t>(entries_[index_].file.size));
    Put32(d, static_cast<std::uint32_t>(entries_[index_].file.size));
    return d;
}

std::string ZipStream::centralDirectory() const {
    std::string c;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ZipEntry& e = entries_[i];
        auto [time, date] = DosTime(e.modified);
        Put32(c, 0x02014b50);
        Put16(c, (3u << 8) | Version);  // made on Unix
        Put16(c, Version);
        Put16(c, Flags(e.name));
        Put16(c, 0);
        Put16(c, time);
        Put16(c, date);
        Put32(c, crcs_[i]);
        Put32(c, static_cast<std::uint32_t>(e.file.size));
        Put32(c, static_cast<std::uint32_t>(e.file.size));
        Put16(c, static_cast<std::uint32_t>(e.name.size()));
        Put16(c, 0);  // extra
        Put16(c, 0);  // comment
        Put16(c, 0);  // disk
        Put16(c, 0);  // internal attributes
        Put32(c, 0100644u << 16);
        Put32(c, offsets_[i]);
        c += e.name;
    }
    auto directorySize = static_cast<std::uint32_t>(c.size());
    auto count = static_cast<std::uint32_t>(entries_.size());
    Put32(c, 0x06054b50);
    Put16(c, 0);
    Put16(c, 0);
    Put16(c, count);
    Put16(c, count);
    Put32(c, directorySize);
    Put32(c, static_cast<std::uint32_t>(written_));
    Put16(c, 0);
    return c;
}

ssize_t ZipStream::read(char* buffer, std::size_t max, std::string& why) {
    std::size_t given = 0;
    while (given < max) {
        if (pendingAt_ < pending_.size()) {
            std::size_t n = std::min(max - given, pending_.size() - pendingAt_);
            std::memcpy(buffer + given, pending_.data() + pendingAt_, n);
            pendingAt_ += n;
            given += n;
            continue;
        }
        pending_.clear();
        pendingAt_ = 0;
        switch (phase_) {
            case Phase::Header:
                if (index_ == entries_.size()) {
                    pending_ = centralDirectory();
                    phase_ = Phase::Central;
                    break;
                }
                offsets_.push_back(static_cast<std::uint32_t>(written_));
                pending_ = localHeader(entries_[index_]);
                if (!openFile(why))
                    return -1;
                crc_ = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
                done_ = 0;
                phase_ = Phase::Data;
                break;
            case Phase::Data: {
                std::uint64_t left = entries_[index_].file.size - done_;
                if (left == 0) {
                    closeFile();
                    crcs_.push_back(crc_);
                    pending_ = descriptor();
                    phase_ = Phase::Descriptor;
                    break;
                }
                std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, max - given));
                ssize_t n = ::pread(fd_, buffer + given, want, static_cast<off_t>(done_));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    why =
                        entries_[index_].name + (n == 0 ? ": shorter than when the link was made"
                                                        : std::string(": ") + std::strerror(errno));
                    return -1;
                }
                crc_ = static_cast<std::uint32_t>(::crc32(
                    crc_, reinterpret_cast<const Bytef*>(buffer + given), static_cast<uInt>(n)));
                done_ += static_cast<std::uint64_t>(n);
                written_ += static_cast<std::uint64_t>(n);
                given += static_cast<std::size_t>(n);
                continue;
            }
            case Phase::Descriptor:
                ++index_;
                phase_ = Phase::Header;
                continue;
            case Phase::Central:
                phase_ = Phase::Done;
                continue;
            case Phase::Done:
                return static_cast<ssize_t>(given);
        }
        written_ += pending_.size();
    }
    return static_cast<ssize_t>(given);
}

}  // namespace doorhost
