/*
 * Opens the database connection that `with` lends out under the mutex.
 */
#include "host/web/shared_ledger.h"

#include "host/ledger/sqlite_ledger.h"

namespace doorhost {

SharedLedger::SharedLedger(const std::filesystem::path& file)
    : db_(OpenLedgerDatabase(file, std::chrono::seconds(10))) {}

}  // namespace doorhost
