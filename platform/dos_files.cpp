/*
 * Keeps a fixed table of DOS-style handles, each pairing a descriptor with the locks that stand
 * for its sharing mode and its locked regions. An open picks a free slot, opens the path, claims
 * sharing markers and then looks for conflicting ones; a create truncates after that check has
 * passed. Reads, writes, seeks and region locks find the slot by handle number, call the system
 * through the replaceable FileSystem and turn errno into DOS codes. Closing the descriptors is
 * what drops markers and regions, so failed opens and normal closes share one release path.
 */
#include "platform/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/companion_lock.h"
#include "platform/dos_errors.h"
#include "platform/file_system.h"

namespace platform {
namespace {

// ---- sharing markers ---------------------------------------------------------------------------
// Four spans from 2^62: who reads, who writes, who denies reading, who denies writing. A handle
// that can read holds a shared lock on a span's first byte; a write-only one cannot take shared
// locks, so it holds an exclusive lock on a byte of the span that is its own.
enum Marker { HasRead, HasWrite, DeniesRead, DeniesWrite, MarkerCount };
// Region locks end below 2^33, so they can't meet a marker. The four spans end at 2^62 + 2^42,
// which still fits a signed 64-bit off_t.
constexpr off_t MarkerBase = off_t{1} << 62;
constexpr off_t MarkerSpan = off_t{1} << 40;
constexpr off_t MarkerStart(int marker) {
    return MarkerBase + marker * MarkerSpan;
}

// A region as the caller gave it, kept because unlocking must match both numbers exactly.
struct Region {
    std::uint32_t offset;
    std::uint32_t length;
};

// One table slot. Without a companion, lockFd equals fd and must not be closed a second time;
// regions holds its live entries in the first regionCount places, in no fixed order.
struct Handle {
    bool inUse;
    bool companion;  // lockFd is a companion lock file, open read-write
    std::uint8_t access;
    int fd;
    int lockFd;  // where markers and regions are held: fd or the companion
    int regionCount;
    Region regions[MaxRegionsPerHandle];
};

// Zeroed at compile time, so no constructor has to run before the first open. A free slot has fd
// 0, a valid descriptor number, so inUse must be checked before fd is used.
constinit Handle handles[MaxOpenHandles] = {};

// Maps a handle number to its slot, 5 to slot 0 and 36 to slot 31. Null covers numbers outside the
// table and slots that are closed.
Handle* Find(std::int16_t handle) {
    int slot = handle - FirstDosHandle;
    if (slot < 0 || slot >= MaxOpenHandles || !handles[slot].inUse)
        return nullptr;
    return &handles[slot];
}

// fcntl grants a shared lock on a descriptor open for reading and an exclusive one on a descriptor
// open for writing. These two tests tell which kind lockFd can take; a companion takes both,
// whatever the handle's own access.
bool LockReadable(const Handle& h) {
    return h.companion || h.access != DosAccessWrite;
}
bool LockWritable(const Handle& h) {
    return h.companion || h.access != DosAccessRead;
}

const FileSystem& Fs() {
    return CurrentFileSystem();
}

// fcntl through the seam, EINTR retried.
int LockCall(int fd, int command, short type, off_t start, off_t length, struct flock* out) {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = start;
    region.l_len = length;
    // The open-file-description commands fail with EINVAL unless l_pid is 0.
    region.l_pid = 0;
    int result;
    do {
        result = Fs().lock(Fs().context, fd, command, &region);
    } while (result != 0 && errno == EINTR);
    if (out)
        *out = region;
    return result;
}

// Never waits: a conflict comes back at once as an error. The lock belongs to the open file
// description, not the process, so two handles in one process conflict as two processes would, and
// closing one leaves the other's locks in place.
int SetLock(int fd, short type, off_t start, off_t length) {
    return LockCall(fd, F_OFD_SETLK, type, start, length, nullptr);
}

// 1 when another open file description holds any lock in the range, 0 if none, -1 on error.
int HeldByOthers(int fd, off_t start, off_t length) {
    // Asks about an exclusive lock because that conflicts with shared and exclusive holders alike.
    // Locks of this same description don't count, so a handle never meets its own markers.
    struct flock found {};
    if (LockCall(fd, F_OFD_GETLK, F_WRLCK, start, length, &found) != 0)
        return -1;
    return found.l_type == F_UNLCK ? 0 : 1;
}

int ClaimMarker(const Handle& h, int slot, int marker) {
    if (LockReadable(h))
        return SetLock(h.lockFd, F_RDLCK, MarkerStart(marker), 1);
    // A byte number distinct for each process and slot, so that write-only handles don't shut each
    // other out: process 1000 with slot 2 gets 1 + 32000 + 2 = 32003. The leading 1 keeps it off
    // byte 0, which the shared locks use.
    off_t own = 1 + static_cast<off_t>(::getpid()) * MaxOpenHandles + slot;
    return SetLock(h.lockFd, F_WRLCK, MarkerStart(marker) + own % (MarkerSpan - 1), 1);
}

// Errors that mean the file system won't do such locks. EAGAIN is left out because it reports a
// real conflict, which must not move the handle to a companion.
bool RefusedByFileSystem(int errnum) {
    return errnum == EINVAL || errnum == ENOLCK || errnum == EOPNOTSUPP;
}

void CloseFd(int fd) {
    if (fd >= 0)
        Fs().close(Fs().context, fd);
}

// Closing drops the markers and regions with the descriptor, so nothing is unlocked by hand.
// Clearing the slot afterwards makes it free for the next open.
void Release(Handle& h) {
    if (h.companion)
        CloseFd(h.lockFd);
    CloseFd(h.fd);
    h = Handle{};
}

// Claims this handle's markers, then looks for a conflicting holder. 0 or a DOS error.
std::uint16_t ClaimSharing(Handle& h, int slot, std::uint8_t share, const struct stat& info) {
    // Compatibility mode counts as denying both, so such an open claims both deny markers besides
    // those for its own access.
    bool reads = h.access != DosAccessWrite;
    bool writes = h.access != DosAccessRead;
    bool deniesRead =
        share == DosShareCompat || share == DosShareDenyAll || share == DosShareDenyRead;
    bool deniesWrite =
        share == DosShareCompat || share == DosShareDenyAll || share == DosShareDenyWrite;
    bool claims[MarkerCount] = {reads, writes, deniesRead, deniesWrite};

    // Claiming comes before looking: of two openers racing each other, the later claimer is sure
    // to see the earlier one. Looking first could let both pass; this way the worst case is that
    // both are refused.
    bool first = true;
    for (int m = 0; m < MarkerCount; ++m) {
        if (!claims[m])
            continue;
        if (ClaimMarker(h, slot, m) != 0) {
            int errnum = errno;
            // The move to a companion is allowed on the first claim alone, while no marker is held
            // yet. Later it would split one handle's markers over two files.
            if (!(first && !h.companion && RefusedByFileSystem(errnum)))
                return errnum == EAGAIN ? DosErrorAccessDenied : DosErrorOf(errnum);
            h.lockFd = OpenCompanionLock(info.st_dev, info.st_ino);
            if (h.lockFd < 0) {
                // Puts lockFd back to a valid descriptor; companion is still false, so Release
                // closes fd once.
                h.lockFd = h.fd;
                return DosErrorAccessDenied;
            }
            h.companion = true;
            --m;  // claim it again, on the companion
            continue;
        }
        first = false;
    }

    // Each want conflicts with the others' opposite marker.
    const Marker against[MarkerCount] = {DeniesRead, DeniesWrite, HasRead, HasWrite};
    // Say one handle reads and denies writing, and a second opens read-write with deny-none. The
    // second finds DeniesWrite held against its HasWrite and gets error 5; its own claims go when
    // the caller releases the slot.
    for (int m = 0; m < MarkerCount; ++m) {
        if (!claims[m])
            continue;
        int held = HeldByOthers(h.lockFd, MarkerStart(against[m]), MarkerSpan);
        if (held < 0)
            return DosErrorOf(errno);
        if (held > 0)
            return DosErrorAccessDenied;
    }
    return DosOk;
}

// ENOENT means 3 when the directory the name should be in is missing.
std::uint16_t NotFoundCode(const char* path) {
    // Finds the last slash. For "/a/b.txt" it is at 2 and the parent is "/a"; with no slash, or
    // just a leading one, the parent is the current or root directory and the answer is 2 without
    // a check.
    int last = -1;
    for (int i = 0; path[i] != '\0'; ++i)
        if (path[i] == '/')
            last = i;
    if (last <= 0)
        return DosErrorFileNotFound;
    // Keeps the copy and its terminator inside parent.
    if (last >= PATH_MAX)
        return DosErrorPathNotFound;
    char parent[PATH_MAX];
    for (int i = 0; i < last; ++i) parent[i] = path[i];
    parent[last] = '\0';
    struct stat info {};
    if (Fs().stat(Fs().context, parent, &info) != 0 || !S_ISDIR(info.st_mode))
        return DosErrorPathNotFound;
    return DosErrorFileNotFound;
}

// Shared by open and create. The access value indexes AccessFlags, so callers must pass 0 to 2.
// Once the slot is filled, each failure goes through Release, which closes the descriptor and
// frees the slot.
std::int16_t OpenHandle(const char* path, std::uint8_t access, std::uint8_t share, bool create,
                        std::uint16_t& error) {
    int slot = 0;
    while (slot < MaxOpenHandles && handles[slot].inUse) ++slot;
    if (slot == MaxOpenHandles) {
        error = DosErrorTooManyOpenFiles;
        return -1;
    }
    static constexpr int AccessFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    // Never O_TRUNC: a create may truncate only once the sharing check has passed.
    int flags = AccessFlags[access] | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    int fd;
    do {
        fd = Fs().open(Fs().context, path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno == ENOENT ? NotFoundCode(path) : DosErrorOf(errno);
        return -1;
    }
    Handle& h = handles[slot];
    h = Handle{};
    h.inUse = true;
    h.access = access;
    h.fd = fd;
    h.lockFd = fd;

    struct stat info {};
    if (Fs().fstat(Fs().context, fd, &info) != 0) {
        error = DosErrorOf(errno);
        Release(h);
        return -1;
    }
    // POSIX lets a directory be opened for reading, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) {
        error = DosErrorAccessDenied;
        Release(h);
        return -1;
    }
    error = ClaimSharing(h, slot, share, info);
    if (error == DosOk && create) {
        int result;
        do {
            result = Fs().ftruncate(Fs().context, fd, 0);
        } while (result != 0 && errno == EINTR);
        if (result != 0)
            error = DosErrorOf(errno);
    }
    if (error != DosOk) {
        Release(h);
        return -1;
    }
    return static_cast<std::int16_t>(FirstDosHandle + slot);
}

bool FullDisk(int errnum) {
    return errnum == ENOSPC || errnum == EDQUOT || errnum == EFBIG;
}

// EBADF from the system on a handle of ours means it was not opened for that direction.
std::uint16_t TransferError(int errnum) {
    return errnum == EBADF ? DosErrorAccessDenied : DosErrorOf(errnum);
}

// Compares half-open ranges in 64 bits, so offset plus length can't wrap. Bytes 100 to 149 and a
// range starting at 150 touch but don't overlap, and an empty range overlaps nothing.
bool Overlaps(const Region& a, std::uint64_t start, std::uint64_t end) {
    return a.length != 0 && start < end && a.offset < end &&
           start < a.offset + std::uint64_t{a.length};
}

}  // namespace

// Mode 0x42 splits into access 2 and share 0x40. Access above 2, bit 3 set or a share above 0x40
// is refused before the path is touched; the no-inherit bit is ignored.
std::int16_t DosFileOpen(const char* path, std::uint8_t mode, std::uint16_t& error) {
    std::uint8_t access = mode & 0x07;
    std::uint8_t share = mode & 0x70;
    if (access > DosAccessReadWrite || (mode & 0x08) != 0 || share > DosShareDenyNone) {
        error = DosErrorInvalidAccess;
        return -1;
    }
    return OpenHandle(path, access, share, false, error);
}

std::int16_t DosFileCreate(const char* path, std::uint16_t& error) {
    return OpenHandle(path, DosAccessReadWrite, DosShareCompat, true, error);
}

void DosFileClose(std::int16_t handle) {
    if (Handle* h = Find(handle))
        Release(*h);
}

// A failure after some bytes have arrived returns those bytes with no error. A full read of 65535
// bytes also returns 0xFFFF, so callers must tell failure by the error code.
std::uint16_t DosFileRead(std::int16_t handle, void* buffer, std::uint16_t count,
                          std::uint16_t& error) {
    Handle* h = Find(handle);
    if (!h) {
        error = DosErrorInvalidHandle;
        return 0xFFFF;
    }
    error = DosOk;
    std::uint16_t total = 0;
    // A regular file reads short only at its end; anything else is asked again.
    while (total < count) {
        ssize_t n = Fs().read(Fs().context, h->fd, static_cast<char*>(buffer) + total,
                              static_cast<size_t>(count - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (total == 0) {
                error = TransferError(errno);
                return 0xFFFF;
            }
            break;
        }
        if (n == 0)
            break;
        total = static_cast<std::uint16_t>(total + n);
    }
    return total;
}

std::uint16_t DosFileWrite(std::int16_t handle, const void* buffer, std::uint16_t count,
                           std::uint16_t& error) {
    Handle* h = Find(handle);
    if (!h) {
        error = DosErrorInvalidHandle;
        return 0xFFFF;
    }
    error = DosOk;
    if (count == 0) {
        off_t position = Fs().lseek(Fs().context, h->fd, 0, SEEK_CUR);
        // Starts as failed, so that a failed lseek skips the truncation and still reaches the
        // error path with its errno.
        int result = -1;
        if (position >= 0) {
            do result = Fs().ftruncate(Fs().context, h->fd, position);
            while (result != 0 && errno == EINTR);
        }
        if (result != 0) {
            error = TransferError(errno);
            return 0xFFFF;
        }
        return 0;
    }
    std::uint16_t total = 0;
    while (total < count) {
        ssize_t n = Fs().write(Fs().context, h->fd, static_cast<const char*>(buffer) + total,
                               static_cast<size_t>(count - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Tested before total, so a disk that is full from the first byte gives 0 with no
            // error.
            if (FullDisk(errno))
                break;  // DOS reports a full disk as a short count
            if (total == 0) {
                error = TransferError(errno);
                return 0xFFFF;
            }
            break;
        }
        if (n == 0)
            break;
        total = static_cast<std::uint16_t>(total + n);
    }
    return total;
}

std::uint32_t DosFileSeek(std::int16_t handle, std::uint32_t position, std::uint8_t origin,
                          std::uint16_t& error) {
    Handle* h = Find(handle);
    if (!h) {
        error = DosErrorInvalidHandle;
        return 0xFFFFFFFF;
    }
    if (origin > 2) {
        error = DosErrorInvalidFunction;
        return 0xFFFFFFFF;
    }
    // For origins 1 and 2 the same bits are read as signed: 0xFFFFFFFC from the end of a 100-byte
    // file is 100 - 4 = 96, while from the start it is 4294967292.
    std::int64_t target = position;
    if (origin != 0) {
        std::int64_t base;
        if (origin == 1) {
            base = Fs().lseek(Fs().context, h->fd, 0, SEEK_CUR);
        } else {
            struct stat info {};
            base = Fs().fstat(Fs().context, h->fd, &info) == 0 ? info.st_size : -1;
        }
        if (base < 0) {
            error = DosErrorOf(errno);
            return 0xFFFFFFFF;
        }
        target = base + static_cast<std::int32_t>(position);
    }
    // 0xFFFFFFFF is kept as the failure value, so it can't be a position. The check precedes the
    // move, so a refused seek leaves the position where it was.
    if (target < 0 || target > 0xFFFFFFFE) {
        error = DosErrorSeek;
        return 0xFFFFFFFF;
    }
    if (Fs().lseek(Fs().context, h->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        error = DosErrorOf(errno);
        return 0xFFFFFFFF;
    }
    error = DosOk;
    return static_cast<std::uint32_t>(target);
}

bool DosFileLock(std::int16_t handle, std::uint32_t offset, std::uint32_t length,
                 std::uint16_t& error) {
    Handle* h = Find(handle);
    if (!h) {
        error = DosErrorInvalidHandle;
        return false;
    }
    std::uint64_t end = std::uint64_t{offset} + length;
    // The system would let a description lock over its own range without complaint, so overlaps
    // within one handle have to be found in the table.
    for (int i = 0; i < h->regionCount; ++i) {
        if (Overlaps(h->regions[i], offset, end)) {
            error = DosErrorLockViolation;
            return false;
        }
    }
    if (h->regionCount == MaxRegionsPerHandle) {
        error = DosErrorLockViolation;
        return false;
    }
    // Length 0 would mean "to the end of the file" to fcntl; in DOS it holds nothing.
    if (length != 0) {
        off_t start = offset;
        off_t span = length;
        if (LockWritable(*h)) {
            if (SetLock(h->lockFd, F_WRLCK, start, span) != 0) {
                error =
                    errno == EAGAIN || errno == EACCES ? DosErrorLockViolation : DosErrorOf(errno);
                return false;
            }
        } else {
            // A read-only descriptor can hold only a shared lock; DOS regions are exclusive,
            // so take it and then make sure nobody else holds any lock there.
            if (SetLock(h->lockFd, F_RDLCK, start, span) != 0) {
                error =
                    errno == EAGAIN || errno == EACCES ? DosErrorLockViolation : DosErrorOf(errno);
                return false;
            }
            // Another read-only handle's shared lock would not have stopped ours, so it has to be
            // looked for. Two handles trying at the same moment may both be refused, but can't
            // both succeed.
            int held = HeldByOthers(h->lockFd, start, span);
            if (held != 0) {
                // errno is read before the unlock below, which could overwrite it.
                error = held > 0 ? DosErrorLockViolation : DosErrorOf(errno);
                SetLock(h->lockFd, F_UNLCK, start, span);
                return false;
            }
        }
    }
    // An empty region is recorded too: it uses one of the 16 places and can be unlocked by the
    // same offset and length.
    h->regions[h->regionCount++] = Region{offset, length};
    error = DosOk;
    return true;
}

bool DosFileUnlock(std::int16_t handle, std::uint32_t offset, std::uint32_t length,
                   std::uint16_t& error) {
    Handle* h = Find(handle);
    if (!h) {
        error = DosErrorInvalidHandle;
        return false;
    }
    for (int i = 0; i < h->regionCount; ++i) {
        Region& r = h->regions[i];
        if (r.offset != offset || r.length != length)
            continue;
        // If the system refuses the unlock, the region stays in the table, matching the lock still
        // held. Regions of one handle never overlap, so this can't open a gap in another.
        if (length != 0 && SetLock(h->lockFd, F_UNLCK, offset, length) != 0) {
            error = DosErrorOf(errno);
            return false;
        }
        // Fills the hole with the last region, which keeps the live entries together without
        // shifting the rest.
        r = h->regions[--h->regionCount];
        error = DosOk;
        return true;
    }
    error = DosErrorLockViolation;
    return false;
}

// False also for a handle that isn't open.
bool DosFileUsesCompanion(std::int16_t handle) {
    Handle* h = Find(handle);
    return h && h->companion;
}

}  // namespace platform
