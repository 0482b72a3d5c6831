// The one seam between the DOS file functions and the system's file calls. Plain function
// pointers rather than a virtual interface: the image links no C++ runtime. Each entry behaves as
// the POSIX call it is named after (-1 and errno on failure), so a test can wrap the real one and
// inject EINTR, a full disk or a short read, or count the calls that reach the system.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

struct FileSystem {
    int (*open)(void* context, const char* path, int flags, mode_t permissions);
    int (*close)(void* context, int fd);
    ssize_t (*read)(void* context, int fd, void* buffer, size_t count);
    ssize_t (*write)(void* context, int fd, const void* buffer, size_t count);
    off_t (*lseek)(void* context, int fd, off_t offset, int whence);
    int (*ftruncate)(void* context, int fd, off_t length);
    int (*fstat)(void* context, int fd, struct stat* info);
    int (*stat)(void* context, const char* path, struct stat* info);
    // fcntl with F_OFD_SETLK or F_OFD_GETLK.
    int (*lock)(void* context, int fd, int command, struct flock* region);
    void* context;
};

// The system's own calls.
const FileSystem& SystemFileSystem();

// Null restores the system's calls.
void SetFileSystem(const FileSystem* fileSystem);
const FileSystem& CurrentFileSystem();

}  // namespace platform
