// libarchive, loaded when the first archive is read rather than linked: with it come libxml2
// and ICU, the costliest libraries a session would otherwise map and bind at every start, and
// most sessions read no archive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <string>

namespace doorhost {

inline constexpr const char* ArchiveLibraryName = "libarchive.so.13";

// What ArchiveReader calls, each archive_NAME as the member NAME.
#define DOORHOST_ARCHIVE_FUNCTIONS(X)     \
    X(read_new)                           \
    X(read_free)                          \
    X(read_support_filter_gzip)           \
    X(read_support_filter_bzip2)          \
    X(read_support_filter_xz)             \
    X(read_support_filter_lzma)           \
    X(read_support_filter_lzip)           \
    X(read_support_filter_zstd)           \
    X(read_support_filter_compress)       \
    X(read_support_format_zip_streamable) \
    X(read_support_format_lha)            \
    X(read_support_format_rar)            \
    X(read_support_format_rar5)           \
    X(read_support_format_7zip)           \
    X(read_support_format_tar)            \
    X(read_set_callback_data)             \
    X(read_set_read_callback)             \
    X(read_set_skip_callback)             \
    X(read_set_seek_callback)             \
    X(read_open1)                         \
    X(read_next_header)                   \
    X(read_data)                          \
    X(error_string)                       \
    X(set_error)                          \
    X(format)                             \
    X(filter_count)                       \
    X(entry_pathname)                     \
    X(entry_size_is_set)                  \
    X(entry_size)                         \
    X(entry_mtime_is_set)                 \
    X(entry_mtime)                        \
    X(entry_filetype)

struct ArchiveLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is the member's name, no expression.
#define DOORHOST_ARCHIVE_MEMBER(name) decltype(&archive_##name) name = nullptr;
    DOORHOST_ARCHIVE_FUNCTIONS(DOORHOST_ARCHIVE_MEMBER)
#undef DOORHOST_ARCHIVE_MEMBER
};

// ArchiveLibraryName, loaded at the first call and kept; null with `why` (one line) when it
// cannot be loaded, at every call after as well.
const ArchiveLibrary* LoadedArchiveLibrary(std::string& why);

// The library `name`, loaded now and kept loaded; nullopt with `why` when it cannot be loaded
// or lacks a function.
std::optional<ArchiveLibrary> LoadArchiveLibrary(const char* name, std::string& why);

}  // namespace doorhost
