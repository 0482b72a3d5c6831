#include "host/node/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/base/regular_file.h"

namespace doorhost {

std::filesystem::path NodeLock::PathFor(const std::filesystem::path& systemDir, int node) {
    char name[32];
    std::snprintf(name, sizeof name, "doorhost.%03d.lock", node);
    return systemDir / name;
}

NodeLock::NodeLock(const std::filesystem::path& systemDir, int node) {
    std::filesystem::path path = PathFor(systemDir, node);
    // The file stays: removing it would let a third session lock a fresh one beside ours.
    try {
        fd_ = OpenRegularFile(path, O_RDWR | O_CREAT).release();
    } catch (const UnreadableFile& e) {
        why_ = "cannot lock node " + std::to_string(node) + ": " + path.string() + ": " + e.what();
        return;
    }
    int rc;
    do rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        result_ = Result::Held;
        return;
    }
    if (errno == EWOULDBLOCK) {
        result_ = Result::Busy;
        why_ = "node " + std::to_string(node) + " is in use by another session (" + path.string() +
               ")";
    } else {
        why_ = "cannot lock node " + std::to_string(node) + ": " + path.string() + ": " +
               std::strerror(errno);
    }
    ::close(fd_);
    fd_ = -1;
}

NodeLock::~NodeLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace doorhost
