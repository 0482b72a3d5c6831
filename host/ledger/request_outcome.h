// What became of one request line, as data: the caller's results, a mailer's results text, the
// node log, the ledger and the report are all made from it, and nothing reads its words back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doorhost {

// A line's one kind, as the ledger stores it and the report counts it.
enum class RequestKind { Area, Found, Duplicate, NotFound, Refused };

// Listing: NAME.ZIP.LIST, what the archive holds.
enum class FoundHow { Name, Wildcard, Magic, SmartMagic, Listing };

// Why files a line names do not go. Each is a row of the table in request_outcome.cpp.
enum class Reason {
    None,
    UnknownArea,   // detail: the area's name as shown
    NotPlainName,  // a drive, a directory or a path
    BrokenLink,    // what the area holds under the name ...
    LinkOut,
    NotRegular,
    Unreadable,  // detail: why, where the system said (a mailer's file)
    PasswordMissing,
    PasswordWrong,
    OverFiles,         // detail: the batch's limit, "20 files"
    OverBytes,         // detail: "50,000,000 bytes"
    OverDailyFiles,    // detail: "10 files"
    OverDailyBytes,    // detail: "1,000 bytes"
    OverTime,          // detail: "12 min at 2400 bps"
    OverRequestLines,  // detail: "100 request lines"
    BlankInPath,       // a mailer cannot list it
    NotNewer,          // an update request; detail: the requester's time
    NotOlder,
    UpdateWord,           // a mailer's line with an update word that is none; detail: why
    UnusableLine,         // a mailer's line that cannot be looked up; detail: why
    OverWrongPasswords,   // the rest of the request; detail: "2 wrong passwords"
    WrongPasswordsToday,  // a protected file, its password unchecked; detail: "10 wrong passwords"
};

struct ReasonRow {
    Reason reason;
    std::string_view stored;  // in the ledger and the report
    bool limit;               // one of the limits: counted as "over a limit" in the log
};
const ReasonRow& RowOf(Reason reason);
std::string_view RequestKindName(RequestKind kind);  // "found", "not found", ...
std::string_view FoundHowName(FoundHow how);         // "name", "wildcard", "magic", ...

// Words after the name that were not used.
enum IgnoredWord : unsigned { IgnoredPassword = 1, IgnoredTime = 2, IgnoredWords = 4 };
// "password time": the ignored words, for the ledger.
std::string IgnoredNames(unsigned ignored);

// Some of the files a line names, with one fate.
struct RequestPart {
    RequestKind kind = RequestKind::NotFound;
    Reason reason = Reason::None;  // Refused: why
    std::string detail{};
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

struct RequestOutcome {
    // The line as it was written, without its line end; one field, so that whatever writes
    // it (screen, log, ledger) can mask it there.
    std::string line;
    std::string name;  // the name it asks for; an area line: empty
    bool areaLine = false;
    std::string area;  // an area line: the area (empty: unknown); found: the one file's area
    std::string areaDescription{};
    FoundHow how = FoundHow::Name;
    std::string file{};         // a magic's file, a listed archive or the one file a name found
    std::string description{};  // of that one file, from its area or its archive (CP437)
    std::vector<RequestPart> parts{};  // in the order the results tell them
    unsigned ignored = 0;
    std::size_t cap = 0;         // more matched than this many; 0: not capped
    std::size_t linesAfter = 0;  // OverRequestLines: the lines after it, not looked up either
    // A password it gave was checked against a file that needs one: whether it was right is
    // for the requester to learn from the files he gets, not from the words of a line.
    bool passwordChecked = false;

    // Found when anything of it goes, else refused when anything was refused, else already
    // requested, else not found.
    RequestKind kind() const;
    // The part that decides a line that is not found: its first refusal.
    const RequestPart* refusal() const;
    std::size_t filesFound() const;
    std::uint64_t bytesFound() const;
};

}  // namespace doorhost
