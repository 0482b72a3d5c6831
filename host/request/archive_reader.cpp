/*
 * Walks an archive's entries in order through libarchive and counts what that costs. open() checks
 * the file, registers the formats and starts libarchive, which then fetches the file's bytes
 * through Read, Skip and Seek. next() first charges for getting past the previous member and then
 * reads one header, and read() takes data of the member next() returned last. A bound or a fault
 * ends in stop(), and from then on next() and read() yield nothing.
 */
#include "host/request/archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/request/archive_library.h"
#include "host/transfers/transfer.h"

namespace doorhost {
namespace {

// Only libraries linked into libarchive: a filter that would run an outside program on a
// caller's upload (lrzip, lzop, grzip) is never asked for.
bool SupportFormats(const ArchiveLibrary& l, struct archive* a) {
    using Support = int (*)(struct archive*);
    const Support filters[] = {l.read_support_filter_gzip,    l.read_support_filter_bzip2,
                               l.read_support_filter_xz,      l.read_support_filter_lzma,
                               l.read_support_filter_lzip,    l.read_support_filter_zstd,
                               l.read_support_filter_compress};
    // libarchive answers ARCHIVE_WARN when it would run an outside program for a filter, so
    // anything but ARCHIVE_OK is refused.
    for (Support filter : filters)
        if (filter(a) != ARCHIVE_OK)
            return false;
    // The streaming ZIP reader keeps no central directory: its memory does not grow with
    // the members.
    const Support formats[] = {l.read_support_format_zip_streamable,
                               l.read_support_format_lha,
                               l.read_support_format_rar,
                               l.read_support_format_rar5,
                               l.read_support_format_7zip,
                               l.read_support_format_tar};
    for (Support format : formats)
        if (format(a) != ARCHIVE_OK)
            return false;
    return true;
}

}  // namespace

std::unique_ptr<ArchiveReader> ArchiveReader::open(const std::filesystem::path& path,
                                                   const ArchiveBounds& bounds, std::string& why) {
    const ArchiveLibrary* library = LoadedArchiveLibrary(why);
    if (library == nullptr)
        return nullptr;
    // Owned from the start: each early return below runs the destructor, which frees whatever was
    // acquired by then.
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader);
    reader->lib_ = library;
    reader->bounds_ = bounds;
    // O_NONBLOCK keeps a FIFO without a writer from holding up the opening. The fstat below asks
    // the open descriptor, not the path, so the file checked is the file read.
    reader->fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (reader->fd_ < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(reader->fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return nullptr;
    }
    reader->fileSize_ = static_cast<std::uint64_t>(st.st_size);
    const ArchiveLibrary& l = *library;
    reader->archive_ = l.read_new();
    if (reader->archive_ == nullptr || !SupportFormats(l, reader->archive_)) {
        why = "libarchive lacks a format";
        return nullptr;
    }
    struct archive* a = reader->archive_;
    // libarchive keeps this bare pointer, so the reader must stay at one address. It is set before
    // read_open1, which already calls Read.
    l.read_set_callback_data(a, reader.get());
    l.read_set_read_callback(a, Read);
    l.read_set_skip_callback(a, Skip);
    l.read_set_seek_callback(a, Seek);
    if (l.read_open1(a) != ARCHIVE_OK) {
        const char* error = l.error_string(a);
        why = error != nullptr ? error : "not an archive";
        return nullptr;
    }
    return reader;
}

ArchiveReader::~ArchiveReader() {
    if (archive_ != nullptr)
        lib_->read_free(archive_);
    // No close callback is registered, so the descriptor is closed here, once libarchive has let
    // go of the archive.
    if (fd_ >= 0)
        ::close(fd_);
}

// The first reason is kept. When Read stops at its bound, libarchive then fails too, and its
// message must not replace the real cause.
void ArchiveReader::stop(std::string why, bool cut) {
    if (!done_) {
        why_ = std::move(why);
        cut_ = cut;
    }
    done_ = true;
}

std::optional<ArchiveEntry> ArchiveReader::next() {
    if (done_)
        return std::nullopt;
    if (current_) {
        // Getting past a member of a compressed stream, of a solid 7z or of a ZIP that does
        // not say its size unpacks it: that is paid for before it is done.
        int format = lib_->format(archive_) & ARCHIVE_FORMAT_BASE_MASK;
        // The count includes the plain file itself: a bare tar has 1, a gzipped one 2.
        bool unpacks = lib_->filter_count(archive_) > 1 || format == ARCHIVE_FORMAT_7ZIP ||
                       (format == ARCHIVE_FORMAT_ZIP && !current_->size);
        if (unpacks && !current_->directory) {
            // No charge is larger than what is left, so this does not go below zero. Of 4 MiB, a
            // member of 3 MiB leaves 1 MiB, and one of 2 MiB after it is refused, as is one of
            // unknown size.
            std::uint64_t left = bounds_.unpackedBytes - unpacked_;
            if (!current_->size || *current_->size > left) {
                stop("unpacking past a member would take over " + SizeText(bounds_.unpackedBytes),
                     true);
                return std::nullopt;
            }
            unpacked_ += *current_->size;
        }
        current_.reset();
    }
    // Tested before the header is read: with a bound of 1000 the 1001st call stops without looking
    // whether another entry follows.
    if (entries_ == bounds_.entries) {
        stop("over " + std::to_string(bounds_.entries) + " entries", true);
        return std::nullopt;
    }
    struct archive_entry* entry = nullptr;
    int status = lib_->read_next_header(archive_, &entry);
    if (status == ARCHIVE_EOF) {
        done_ = true;
        return std::nullopt;
    }
    // ARCHIVE_WARN still delivers a usable entry; only worse codes end the reading.
    if (status < ARCHIVE_WARN) {
        if (!done_) {
            const char* error = lib_->error_string(archive_);
            stop(error != nullptr ? error : "unreadable", false);
        }
        return std::nullopt;
    }
    ++entries_;
    ArchiveEntry out;
    const char* name = lib_->entry_pathname(entry);
    out.name = name != nullptr ? name : "";
    // A size that is unset or negative stays nullopt, which next() treats as unknown when it
    // charges for the member.
    if (lib_->entry_size_is_set(entry) != 0 && lib_->entry_size(entry) >= 0)
        out.size = static_cast<std::uint64_t>(lib_->entry_size(entry));
    if (lib_->entry_mtime_is_set(entry) != 0)
        out.modified = lib_->entry_mtime(entry);
    out.directory = lib_->entry_filetype(entry) == AE_IFDIR;
    current_ = out;
    return out;
}

std::string ArchiveReader::read(std::size_t max) {
    std::string out;
    char chunk[4096];
    while (!done_ && out.size() < max) {
        la_ssize_t n = lib_->read_data(archive_, chunk, std::min(sizeof chunk, max - out.size()));
        if (n <= 0)
            break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    // The size becomes what is still packed: after 500 bytes read of 1,500, getting past the
    // member costs 1,000.
    if (current_ && current_->size) {
        // What was unpacked here is not unpacked again to get past the member.
        std::uint64_t done = std::min<std::uint64_t>(out.size(), *current_->size);
        *current_->size -= done;
    }
    return out;
}

la_ssize_t ArchiveReader::Read(struct archive* a, void* self, const void** buffer) {
    auto* reader = static_cast<ArchiveReader*>(self);
    *buffer = reader->buffer_;
    if (reader->fileBytesRead_ >= reader->bounds_.fileBytes) {
        reader->stop("over " + SizeText(reader->bounds_.fileBytes) + " read", true);
        reader->lib_->set_error(a, EFBIG, "read bound reached");
        return -1;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
        sizeof reader->buffer_, reader->bounds_.fileBytes - reader->fileBytesRead_));
    for (;;) {
        ssize_t n = ::read(reader->fd_, reader->buffer_, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reader->lib_->set_error(a, errno, "%s", std::strerror(errno));
            return -1;
        }
        // At the end of the file n is 0, which libarchive takes as the end of its input.
        reader->fileBytesRead_ += static_cast<std::uint64_t>(n);
        return n;
    }
}

la_int64_t ArchiveReader::Skip(struct archive*, void* self, la_int64_t request) {
    auto* reader = static_cast<ArchiveReader*>(self);
    off_t at = ::lseek(reader->fd_, 0, SEEK_CUR);
    if (at < 0 || request < 0)
        return 0;  // libarchive reads its way past instead
    // lseek would go past the end of the file without complaint, so a claim is held to what the
    // file has left. With the file already read to its end, a member claiming 8,000,000,000 bytes
    // gives a room and a skip of 0. Bytes skipped are not counted in fileBytesRead_.
    la_int64_t room = static_cast<la_int64_t>(reader->fileSize_) - at;
    la_int64_t skip = std::max<la_int64_t>(0, std::min(request, room));
    if (::lseek(reader->fd_, skip, SEEK_CUR) < 0)
        return 0;
    return skip;
}

// A 7z archive keeps its header at the end of the file, so its reader has to move about freely.
la_int64_t ArchiveReader::Seek(struct archive*, void* self, la_int64_t offset, int whence) {
    auto* reader = static_cast<ArchiveReader*>(self);
    off_t at = ::lseek(reader->fd_, offset, whence);
    return at < 0 ? ARCHIVE_FATAL : at;
}

}  // namespace doorhost
