/*
 * Turns a root process into the named user: looks the account up, refuses one that is itself root,
 * switches the ids, then tries to undo the switch as proof.
 */
#include "host/web/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace doorhost {

bool DropPrivileges(const std::string& user, std::string& why) {
    if (::geteuid() != 0 && ::getuid() != 0)
        return true;
    if (user.empty()) {
        why = "started as root: set web.user to the user it should run as";
        return false;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        why = "web.user: no user " + user;
        return false;
    }
    if (found->pw_uid == 0) {
        why = "web.user: " + user + " is root";
        return false;
    }
    // Groups come first: once setuid has given up uid 0, the process may no longer change them.
    // Called as root, setuid sets the real, effective and saved ids together.
    if (::initgroups(found->pw_name, found->pw_gid) != 0 || ::setgid(found->pw_gid) != 0 ||
        ::setuid(found->pw_uid) != 0) {
        why = "cannot become " + user + ": " + std::strerror(errno);
        return false;
    }
    if (::setuid(0) == 0) {
        why = "could take root back after becoming " + user;
        return false;
    }
    return true;
}

}  // namespace doorhost
