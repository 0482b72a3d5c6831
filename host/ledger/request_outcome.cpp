/*
 * Turns the outcome of a request line into the names that are stored and into the one kind and the
 * totals that are counted. A line may name several files with different fates, each group of them
 * a part; kind() weighs the parts against each other, and the totals add up only the parts that
 * were found. The name functions and the reason table give fixed words for enum values, and
 * nothing here changes an outcome.
 */
#include "host/ledger/request_outcome.h"

#include <array>

namespace doorhost {
namespace {

// The stored names never change: the ledger's rows and the sysop's sheets hold them.
constexpr std::array<ReasonRow, 23> Reasons = {{
    {Reason::None, "", false},
    {Reason::UnknownArea, "unknown area", false},
    {Reason::NotPlainName, "not a plain file name", false},
    {Reason::BrokenLink, "a broken link", false},
    {Reason::LinkOut, "a link out of its area", false},
    {Reason::NotRegular, "not a regular file", false},
    {Reason::Unreadable, "cannot be read", false},
    {Reason::PasswordMissing, "password missing", false},
    {Reason::PasswordWrong, "password wrong", false},
    {Reason::OverFiles, "over the limit of files", true},
    {Reason::OverBytes, "over the limit of bytes", true},
    {Reason::OverDailyFiles, "over the daily limit of files", true},
    {Reason::OverDailyBytes, "over the daily limit of bytes", true},
    {Reason::OverTime, "over the time left", true},
    {Reason::OverRequestLines, "over the limit of request lines", true},
    {Reason::BlankInPath, "a blank in its path", false},
    {Reason::NotNewer, "not newer", false},
    {Reason::NotOlder, "not older", false},
    {Reason::UpdateWord, "a bad update word", false},
    {Reason::UnusableLine, "an unusable line", false},
    {Reason::OverWrongPasswords, "after too many wrong passwords", false},
    {Reason::WrongPasswordsToday, "too many wrong passwords today", false},
}};

}  // namespace

// Searches by value, so the order of the table need not follow the enum. A reason without a row
// gets the first one, Reason::None with an empty name, so the reference is valid in any case.
const ReasonRow& RowOf(Reason reason) {
    for (const ReasonRow& row : Reasons)
        if (row.reason == reason)
            return row;
    return Reasons.front();
}

// These words are stored and compared in the ledger's SQL, so they must stay as they are. The
// switch has no default, which lets a compiler warn when a new kind is left out; the last return
// serves a value outside the enum.
std::string_view RequestKindName(RequestKind kind) {
    switch (kind) {
        case RequestKind::Area:
            return "area";
        case RequestKind::Found:
            return "found";
        case RequestKind::Duplicate:
            return "already requested";
        case RequestKind::NotFound:
            return "not found";
        case RequestKind::Refused:
            return "refused";
    }
    return "not found";
}

std::string_view FoundHowName(FoundHow how) {
    switch (how) {
        case FoundHow::Name:
            return "name";
        case FoundHow::Wildcard:
            return "wildcard";
        case FoundHow::Magic:
            return "magic";
        case FoundHow::SmartMagic:
            return "smart magic";
        case FoundHow::Listing:
            return "listing";
    }
    return "name";
}

// Tests the bits in a fixed order and puts a space between names: 5 is 1 + 4 and gives \"password
// words\", 0 gives an empty string.
std::string IgnoredNames(unsigned ignored) {
    std::string names;
    for (auto [bit, name] : {std::pair{IgnoredPassword, "password"}, std::pair{IgnoredTime, "time"},
                             std::pair{IgnoredWords, "words"}})
        if ((ignored & bit) != 0)
            names += (names.empty() ? "" : " ") + std::string(name);
    return names;
}

// The order of the checks is the precedence. One found part and one refused part make the line
// Found, although refusal() still returns the refused part. A line without parts is NotFound.
RequestKind RequestOutcome::kind() const {
    if (areaLine)
        return RequestKind::Area;
    bool duplicate = false;
    for (const RequestPart& part : parts)
        if (part.kind == RequestKind::Found)
            return RequestKind::Found;
    if (refusal() != nullptr)
        return RequestKind::Refused;
    for (const RequestPart& part : parts)
        duplicate = duplicate || part.kind == RequestKind::Duplicate;
    return duplicate ? RequestKind::Duplicate : RequestKind::NotFound;
}

// Points into parts, so the result is good only while the outcome lives and its parts are not
// changed; null when nothing was refused.
const RequestPart* RequestOutcome::refusal() const {
    for (const RequestPart& part : parts)
        if (part.kind == RequestKind::Refused)
            return &part;
    return nullptr;
}

// Parts of other kinds can carry file counts too and are passed over: 3 found and 2 refused give
// 3.
std::size_t RequestOutcome::filesFound() const {
    std::size_t n = 0;
    for (const RequestPart& part : parts)
        if (part.kind == RequestKind::Found)
            n += part.files;
    return n;
}

std::uint64_t RequestOutcome::bytesFound() const {
    std::uint64_t n = 0;
    for (const RequestPart& part : parts)
        if (part.kind == RequestKind::Found)
            n += part.bytes;
    return n;
}

}  // namespace doorhost
