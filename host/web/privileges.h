// A server started as root gives root up once its socket is bound: it runs as the sysop's
// user, with that user's groups, and cannot take root back.
#pragma once

#include <string>

namespace doorhost {

// Nothing to do unless running as root; false, with `why`, when the user is unknown or a
// step fails (the server must not go on then).
bool DropPrivileges(const std::string& user, std::string& why);

}  // namespace doorhost
