/*
 * Maps a device and inode pair to a lock file path and opens it. The directory comes from the
 * environment or a per-user default, is created and checked, and then gets a name such as
 * 801-1a2b.lck appended. Processes that resolve the same directory therefore meet on the same
 * file, whatever path they used for the locked one.
 */
#include "platform/companion_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/dos_files.h"
#include "platform/file_system.h"

namespace platform {
namespace {

// Appends text to out[0..size), keeping a terminator; false when it does not fit.
bool Append(char* out, std::size_t size, std::size_t& used, const char* text) {
    for (; *text; ++text) {
        // One byte stays reserved for the terminator, so a size of 4 takes three characters. On
        // false the text may be left unterminated and must not be used.
        if (used + 1 >= size)
            return false;
        out[used++] = *text;
    }
    out[used] = '\0';
    return true;
}

bool AppendHex(char* out, std::size_t size, std::size_t& used, std::uint64_t value) {
    // Sixteen hex digits cover 64 bits. They come out lowest first and are reversed below: 26
    // yields 'a', '1' and then "1a". The do loop makes zero print as "0".
    char digits[17];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    char text[17];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    return Append(out, size, used, text);
}

bool AppendDecimal(char* out, std::size_t size, std::size_t& used, std::uint64_t value) {
    // The largest 64-bit value has 20 decimal digits.
    char digits[21];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[21];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    return Append(out, size, used, text);
}

// A directory of our own: made if missing; one that is a symbolic link, not a directory or
// someone else's is refused, since anyone can make /tmp/filereq-locks-<uid> first.
bool UsableDirectory(const char* path, bool mustBeOurs) {
    if (::mkdir(path, 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // mkdir's EEXIST does not say what is there; lstat reports a link itself rather than its
    // target.
    if (::lstat(path, &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (mustBeOurs && (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0)) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

bool CompanionLockDirectory(char* out, std::size_t size) {
    std::size_t used = 0;
    if (size == 0)
        return false;
    out[0] = '\0';
    // A variable set to an empty string counts as unset.
    if (const char* configured = std::getenv(LockDirectoryVariable); configured && *configured)
        return Append(out, size, used, configured);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return Append(out, size, used, runtime) && Append(out, size, used, "/filereq-locks");
    return Append(out, size, used, "/tmp/filereq-locks-") &&
           AppendDecimal(out, size, used, ::geteuid());
}

int OpenCompanionLock(dev_t device, ino_t inode) {
    char path[PATH_MAX];
    if (!CompanionLockDirectory(path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const char* configured = std::getenv(LockDirectoryVariable);
    // A directory named by the variable may belong to another user; the owner and write-permission
    // test covers the other two choices.
    if (!UsableDirectory(path, !(configured && *configured)))
        return -1;
    std::size_t used = 0;
    while (path[used] != '\0') ++used;
    if (!Append(path, sizeof path, used, "/") ||
        !AppendHex(path, sizeof path, used, static_cast<std::uint64_t>(device)) ||
        !Append(path, sizeof path, used, "-") ||
        !AppendHex(path, sizeof path, used, static_cast<std::uint64_t>(inode)) ||
        !Append(path, sizeof path, used, ".lck")) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const FileSystem& fs = CurrentFileSystem();
    int fd;
    do {
        // Without O_EXCL, the first opener creates the file and later ones share it. Read-write
        // access lets the descriptor hold both shared and exclusive locks.
        fd = fs.open(fs.context, path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace platform
