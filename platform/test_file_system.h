// Test-only: a file system that passes calls to the real one, counts them, and injects what a
// test asks for: EINTR, a disk that fills up, short reads, file systems that refuse
// open-file-description locks. Installed for its lifetime.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "tests/temp_dir.h"

namespace platform::testing {

class TestFileSystem {
  public:
    // ---- counts of the calls that reached it
    int opens = 0, closes = 0, reads = 0, writes = 0, seeks = 0, truncates = 0, fstats = 0,
        stats = 0, locks = 0;
    int total() const {
        return opens + closes + reads + writes + seeks + truncates + fstats + stats + locks;
    }
    void resetCounts() {
        opens = closes = reads = writes = seeks = truncates = fstats = stats = locks = 0;
    }

    // ---- faults
    int interruptNext = 0;       // this many of the next open, read, write calls fail with EINTR
    long long spaceLeft = -1;    // bytes the disk still takes; -1 for no limit
    std::size_t readAtMost = 0;  // a read returns at most this many bytes; 0 for no limit
    int readsBeforeError = -1;   // after this many reads every read fails with EIO; -1 never
    // Refuses OFD locks with EINVAL except on descriptors opened below this directory.
    std::string refuseLocksOutside;

    TestFileSystem() {
        fs_ = FileSystem{&Open,      &Close, &Read, &Write, &Lseek,
                         &Ftruncate, &Fstat, &Stat, &Lock,  this};
        SetFileSystem(&fs_);
    }
    ~TestFileSystem() { SetFileSystem(nullptr); }
    TestFileSystem(const TestFileSystem&) = delete;
    TestFileSystem& operator=(const TestFileSystem&) = delete;

  private:
    static TestFileSystem& Self(void* context) { return *static_cast<TestFileSystem*>(context); }
    bool interrupt() {
        if (interruptNext <= 0)
            return false;
        --interruptNext;
        errno = EINTR;
        return true;
    }
    static int Open(void* c, const char* path, int flags, mode_t permissions) {
        TestFileSystem& t = Self(c);
        ++t.opens;
        if (t.interrupt())
            return -1;
        int fd = ::open(path, flags, permissions);
        if (fd >= 0 && !t.refuseLocksOutside.empty() &&
            std::string(path).rfind(t.refuseLocksOutside, 0) == 0)
            t.lockable_.insert(fd);
        return fd;
    }
    static int Close(void* c, int fd) {
        ++Self(c).closes;
        Self(c).lockable_.erase(fd);
        return ::close(fd);
    }
    static ssize_t Read(void* c, int fd, void* buffer, size_t count) {
        TestFileSystem& t = Self(c);
        ++t.reads;
        if (t.interrupt())
            return -1;
        if (t.readsBeforeError == 0) {
            errno = EIO;
            return -1;
        }
        if (t.readsBeforeError > 0)
            --t.readsBeforeError;
        if (t.readAtMost != 0 && count > t.readAtMost)
            count = t.readAtMost;
        return ::read(fd, buffer, count);
    }
    static ssize_t Write(void* c, int fd, const void* buffer, size_t count) {
        TestFileSystem& t = Self(c);
        ++t.writes;
        if (t.interrupt())
            return -1;
        if (t.spaceLeft >= 0) {
            if (t.spaceLeft == 0) {
                errno = ENOSPC;
                return -1;
            }
            if (static_cast<long long>(count) > t.spaceLeft)
                count = static_cast<size_t>(t.spaceLeft);
        }
        ssize_t n = ::write(fd, buffer, count);
        if (n > 0 && t.spaceLeft >= 0)
            t.spaceLeft -= n;
        return n;
    }
    static off_t Lseek(void* c, int fd, off_t offset, int whence) {
        ++Self(c).seeks;
        return ::lseek(fd, offset, whence);
    }
    static int Ftruncate(void* c, int fd, off_t length) {
        ++Self(c).truncates;
        return ::ftruncate(fd, length);
    }
    static int Fstat(void* c, int fd, struct stat* info) {
        ++Self(c).fstats;
        return ::fstat(fd, info);
    }
    static int Stat(void* c, const char* path, struct stat* info) {
        ++Self(c).stats;
        return ::stat(path, info);
    }
    static int Lock(void* c, int fd, int command, struct flock* region) {
        TestFileSystem& t = Self(c);
        ++t.locks;
        if (!t.refuseLocksOutside.empty() && !t.lockable_.count(fd)) {
            errno = EINVAL;
            return -1;
        }
        return ::fcntl(fd, command, region);
    }

    FileSystem fs_{};
    std::set<int> lockable_;
};

using testhost::TempDir;

}  // namespace platform::testing
