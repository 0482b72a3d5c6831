// doorhost report [--config FILE | --ledger FILE] [--days N] [--csv]
#pragma once

#include <iosfwd>

namespace doorhost {

// argv[0] is "report". The exit status.
int RunReportCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace doorhost
