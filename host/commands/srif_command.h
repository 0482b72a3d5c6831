// doorhost srif [options] SRIF-FILE: the request processor a mailer runs for a file request.
#pragma once

#include <iosfwd>

namespace doorhost {

// argv[0] is "srif". Returns the exit status.
int SrifCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace doorhost
