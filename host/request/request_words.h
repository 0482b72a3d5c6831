// The words made from request lines' outcomes, in one place: the rows of the caller's results
// and of a mailer's results text, the totals under them, and the node log's lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/ledger/ledger.h"
#include "host/ledger/request_outcome.h"

namespace doorhost {

// What became of the line: "found, 123 bytes", "2 files, 30 bytes; 1 file over the limit of
// 3 files", "refused: wrong password (time ignored)".
std::string ResultWords(const RequestOutcome& outcome);

// Whether a row tells if the password its line gave was right. Untold: a row whose line's
// password was checked says only that its file is protected (a mailer's results, which must
// not tell a guesser which of his lines had it right).
enum class PasswordWords { Told, Untold };

// One row of the results: the line shown again, as wide as a name, then its words.
std::string ResultRow(const RequestOutcome& outcome, PasswordWords passwords = PasswordWords::Told);
// The rows of a whole request; "(no file names)" when it had none. With `columns`, a row of
// one found file has its description after it, cut so that the row stays on one line of a
// screen that wide; a row already that long shows none.
std::vector<std::string> ResultRows(const std::vector<RequestOutcome>& lines,
                                    std::size_t columns = 0,
                                    PasswordWords passwords = PasswordWords::Told);
// Under the rows: "3 files, 1,234 bytes in all." or "Nothing to send."
std::string TotalsLine(std::size_t files, std::uint64_t bytes);

// Enough of a request line that may be 32 KB long to know it again, for the log and the
// ledger.
std::string CutLine(const std::string& line);
// The node log's line: request line "rules.txt": found, 123 bytes. `number`: the line's in
// the list, where the list is a mailer's.
std::string LoggedLine(const RequestOutcome& outcome, std::optional<std::size_t> number = {});
// The line's row in the ledger: its kind and details, and the words the requester read.
LedgerRequest LedgerRow(const RequestOutcome& outcome);
// Before the door's first screen: "Your last batch was cut: 2 files (1,234 bytes) did not
// reach you. D sends the rest.", and the node log's line of it.
std::string UnsentNotice(const std::vector<LedgerFile>& unsent);
std::string UnsentLogLine(const std::vector<LedgerFile>& unsent);
// "2 found, 1 not found": the lines' kinds, for the batch's line in the log.
std::string KindCounts(const std::vector<RequestOutcome>& lines);

}  // namespace doorhost
