// doorhost web: the web server is a program of its own, doorhost-web, which alone links
// libmicrohttpd (and GnuTLS with what it loads); a session, which never serves the web, would
// otherwise map and bind them all at every start.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace doorhost {

inline constexpr const char* WebProgramName = "doorhost-web";

// doorhost-web beside doorhost's `executable` (a build), else in the installed modules'
// directory.
std::filesystem::path WebProgram(const std::filesystem::path& executable);

// argv[0] is "web". Replaces doorhost with doorhost-web and the same arguments, so that its
// process, pid (what systemd's LISTEN_PID names), descriptors and environment are doorhost's;
// returns only when it cannot, with one line on `err`.
int ExecWebCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace doorhost
