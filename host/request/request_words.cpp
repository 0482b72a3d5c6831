/*
 * Turns the outcomes of request lines into the texts shown to callers and mailers and written to
 * the node log and ledger. ResultWords is the centre: it picks a wording by the kind of line and
 * hands magic, listing and plain names to helpers that share ReasonWords for refusals. ResultRow,
 * LoggedLine and LedgerRow wrap those words for their readers, and ResultRows builds a whole list
 * out of ResultRow. Nothing is kept between calls; each text is computed from the outcome passed
 * in.
 */
#include "host/request/request_words.h"

#include <algorithm>

#include "host/base/counts.h"
#include "host/base/escaped_text.h"
#include "host/request/file_descriptions.h"
#include "host/transfers/transfer.h"

namespace doorhost {
namespace {

constexpr std::size_t ShownLineWidth = 28;

// The detail is spliced in as it stands, so whoever fills it must supply a phrase that fits: an
// OverFiles part with the detail "3 files" reads "over the limit of 3 files". The switch has no
// default; None, or a value without a case, ends at the bare "refused".
std::string ReasonWords(const RequestPart& part) {
    const std::string& d = part.detail;
    switch (part.reason) {
        case Reason::UnknownArea:
            return "not looked up: unknown area " + d;
        case Reason::NotPlainName:
            return "refused: not a plain file name";
        case Reason::BrokenLink:
            return "refused: a broken link";
        case Reason::LinkOut:
            return "refused: a link out of its area";
        case Reason::NotRegular:
            return "refused: not a regular file";
        case Reason::Unreadable:
            // A detail replaces the fixed wording and also turns "refused" into "not sent".
            return d.empty() ? "refused: cannot be read" : "not sent: " + d;
        case Reason::PasswordMissing:
            return "refused: password required";
        case Reason::PasswordWrong:
            return "refused: wrong password";
        case Reason::OverFiles:
        case Reason::OverBytes:
        case Reason::OverRequestLines:
            return "over the limit of " + d;
        case Reason::OverDailyFiles:
        case Reason::OverDailyBytes:
            return "over your daily limit (" + d + " today)";
        case Reason::OverTime:
            return "over the time left (" + d + ")";
        case Reason::BlankInPath:
            return "not sent: its path holds a blank, which the mailer cannot send";
        case Reason::NotNewer:
            return "not newer than " + d;
        case Reason::NotOlder:
            return "not older than " + d;
        case Reason::UpdateWord:
        case Reason::UnusableLine:
            return "refused: " + d;
        case Reason::OverWrongPasswords:
            return "after " + d + " in this request";
        case Reason::WrongPasswordsToday:
            return "refused: " + d + " today";
        case Reason::None:
            break;
    }
    return "refused";
}

// The test is a plain function pointer, so a lambda passed here must capture nothing.
bool Any(const RequestOutcome& outcome, bool (*test)(const RequestPart&)) {
    return std::any_of(outcome.parts.begin(), outcome.parts.end(), test);
}

// What became of the one file of a magic or listing line, after `head`.
std::string OneFileWords(std::string head, const RequestPart& part) {
    switch (part.kind) {
        case RequestKind::Found:
            return head + SizeText(part.bytes);
        case RequestKind::Duplicate:
            return head + "already requested";
        default:
            return head + ReasonWords(part);
    }
}

std::string MagicWords(const RequestOutcome& outcome) {
    std::string head = "magic " + outcome.name + ": ";
    // The empty test has to come first, because front() on an empty vector is undefined.
    if (outcome.parts.empty() || outcome.parts.front().kind == RequestKind::NotFound)
        return head + "nothing to send now";
    return OneFileWords(head + outcome.file + ", ", outcome.parts.front());
}

// Needs at least one part, since front() is taken unchecked; ResultWords comes here only when
// there is one.
std::string ListingWords(const RequestOutcome& outcome) {
    const RequestPart& part = outcome.parts.front();
    if (outcome.file.empty())  // the archive itself was not found, or refused
        return part.kind == RequestKind::NotFound ? std::string("not found") : ReasonWords(part);
    return OneFileWords("listing of " + outcome.file + ", ", part);
}

// With 80 columns the width is 79; a row of 50 leaves 79 - 50 - 2 = 27 for the description, so a
// text of 40 is cut to 24 plus the three dots and the row ends at exactly 79.
std::string WithDescription(std::string row, const std::string& description, std::size_t columns) {
    std::string text = PrintableDescription(description);
    constexpr std::size_t Gap = 2, Least = 8;
    std::size_t width = columns > 0 ? columns - 1 : 0;  // the last column would wrap at once
    // This test also guards the unsigned arithmetic below: past it, room is at least 8, so neither
    // the subtraction nor room - 3 can wrap round.
    if (text.empty() || row.size() + Gap + Least > width)
        return row;
    std::size_t room = width - row.size() - Gap;
    if (text.size() > room)
        text = text.substr(0, room - 3) + "...";
    return row + std::string(Gap, ' ') + text;
}

// Words each part in turn and joins them with "; ", so one line can tell of files sent, files
// already in the batch and files held back. Counts are given where a pattern, or a part of several
// files, makes them useful.
std::string NameWords(const RequestOutcome& outcome) {
    bool wildcard = outcome.how == FoundHow::Wildcard;
    // True when some part is sent or was stopped by a limit. A part of duplicates then needs its
    // count to be told apart from the others; alone, for a plain name, "already requested" is
    // enough.
    bool goesOrOver = Any(outcome, [](const RequestPart& p) {
        return p.kind == RequestKind::Found ||
               (p.kind == RequestKind::Refused && RowOf(p.reason).limit);
    });
    std::string words;
    auto add = [&](const std::string& part) { words += (words.empty() ? "" : "; ") + part; };
    for (const RequestPart& part : outcome.parts) {
        switch (part.kind) {
            case RequestKind::Found:
                add(wildcard || part.files > 1
                        ? FileCount(part.files) + ", " + ByteCount(part.bytes)
                        : "found, " + ByteCount(part.bytes));
                break;
            case RequestKind::Duplicate:
                // The phrase reads the same for one file and for several, so it is passed as both
                // singular and plural.
                add(!goesOrOver && !wildcard
                        ? std::string("already requested")
                        : Counted(part.files, "already requested", "already requested"));
                break;
            case RequestKind::Refused:
                // Only a pattern gets a count before the reason; for a plain name the reason
                // stands alone.
                add((wildcard && part.files > 0 ? FileCount(part.files) + " " : std::string()) +
                    ReasonWords(part));
                break;
            default:
                add("not found");
                break;
        }
    }
    if (outcome.cap > 0)
        add("only the first " + std::to_string(outcome.cap) + " matches");
    return words;
}

}  // namespace

// The order of the tests matters. An area line is settled before anything else, and the two
// refusals that also cover the lines after them come before the tests of how the name was found,
// which would word this one line only.
std::string ResultWords(const RequestOutcome& outcome) {
    std::string words;
    const RequestPart* refusal = outcome.refusal();
    if (outcome.areaLine) {
        words = outcome.area.empty()
                    ? std::string("unknown area: the lines under it are not looked up")
                    : "area " + outcome.area +
                          (outcome.areaDescription.empty() ? "" : ": " + outcome.areaDescription);
    } else if (refusal != nullptr && (refusal->reason == Reason::OverRequestLines ||
                                      refusal->reason == Reason::OverWrongPasswords)) {
        // With linesAfter at 4 and the detail "9 lines" this gives "not looked up, nor the 4 lines
        // after it: over the limit of 9 lines".
        words = (outcome.linesAfter == 0
                     ? std::string("not looked up")
                     : "not looked up, nor the " + Counted(outcome.linesAfter, "line", "lines") +
                           " after it") +
                ": " + ReasonWords(*refusal);
    } else if (outcome.how == FoundHow::Magic || outcome.how == FoundHow::SmartMagic) {
        words = MagicWords(outcome);
    } else if (outcome.how == FoundHow::Listing && !outcome.parts.empty()) {
        words = ListingWords(outcome);
    } else {
        words = NameWords(outcome);
    }
    // Added after whichever branch made the words. The bits are tested one by one, so a line can
    // end in several notes, in this order: "(password ignored) (time ignored)".
    for (auto [bit, note] :
         {std::pair{IgnoredPassword, "password ignored"}, std::pair{IgnoredTime, "time ignored"},
          std::pair{IgnoredWords, "words after the name ignored"}})
        if ((outcome.ignored & bit) != 0)
            words += std::string(" (") + note + ")";
    return words;
}

namespace {

// Depends on whether a password was checked, not on how the check went, so right and wrong ones
// give the same row. LoggedLine and LedgerRow call ResultWords directly and still record the real
// result.
bool Untold(const RequestOutcome& outcome, PasswordWords passwords) {
    return passwords == PasswordWords::Untold && outcome.passwordChecked;
}

}  // namespace

std::string ResultRow(const RequestOutcome& outcome, PasswordWords passwords) {
    // No control characters of the requester's reach the screen.
    std::string shown = ShownText(outcome.line, ShownLineWidth);
    // Pads short lines so that the words start in the same column on each row: 2 + 28 + 2, after
    // 32 characters.
    shown.resize(ShownLineWidth, ' ');
    return "  " + shown + "  " +
           (Untold(outcome, passwords) ? std::string("protected: sent if its password is right")
                                       : ResultWords(outcome));
}

std::vector<std::string> ResultRows(const std::vector<RequestOutcome>& lines, std::size_t columns,
                                    PasswordWords passwords) {
    std::vector<std::string> rows;
    // An untold row gets no description either, since that would show that the line had found its
    // file.
    for (const RequestOutcome& line : lines)
        rows.push_back(columns > 0 && !Untold(line, passwords)
                           ? WithDescription(ResultRow(line, passwords), line.description, columns)
                           : ResultRow(line, passwords));
    if (rows.empty())
        rows.emplace_back("  (no file names)");
    return rows;
}

// Tests the number of files, not the bytes, so a batch of empty files still gets its count.
std::string TotalsLine(std::size_t files, std::uint64_t bytes) {
    return files == 0 ? std::string("Nothing to send.")
                      : FileCount(files) + ", " + ByteCount(bytes) + " in all.";
}

// A line of 255 bytes stays whole; a longer one becomes 255 bytes plus the dots, 258 in all.
std::string CutLine(const std::string& line) {
    constexpr std::size_t LoggedLineLength = 255;
    return line.size() > LoggedLineLength ? line.substr(0, LoggedLineLength) + "..." : line;
}

std::string LoggedLine(const RequestOutcome& outcome, std::optional<std::size_t> number) {
    return "request line " + (number ? std::to_string(*number) + " " : std::string()) + "\"" +
           CutLine(outcome.line) + "\": " + ResultWords(outcome);
}

// The values are given by position, so their order must follow the fields of LedgerRequest. Reason
// and detail are stored only when the line as a whole is not Found: if some files were found and
// others went over a limit, the reason is None and the limit shows only in the words.
LedgerRequest LedgerRow(const RequestOutcome& outcome) {
    const RequestPart* refusal = outcome.refusal();
    RequestKind kind = outcome.kind();
    return {CutLine(outcome.line),
            outcome.name,
            ResultWords(outcome),
            kind,
            refusal != nullptr && kind != RequestKind::Found ? refusal->reason : Reason::None,
            refusal != nullptr && kind != RequestKind::Found ? refusal->detail : std::string(),
            outcome.how,
            outcome.area,
            outcome.file,
            outcome.filesFound(),
            outcome.bytesFound(),
            outcome.ignored};
}

namespace {

std::uint64_t Bytes(const std::vector<LedgerFile>& files) {
    std::uint64_t bytes = 0;
    for (const LedgerFile& file : files) bytes += file.bytes;
    return bytes;
}

}  // namespace

// Ends with its own line feed, unlike the other texts made here.
std::string UnsentNotice(const std::vector<LedgerFile>& unsent) {
    return "Your last batch was cut: " + FileCount(unsent.size()) + " (" +
           ByteCount(Bytes(unsent)) + ") did not reach you. D sends the rest.\n";
}

// Writes the total as plain digits, where the notice to the caller goes through ByteCount.
std::string UnsentLogLine(const std::vector<LedgerFile>& unsent) {
    return "the caller's last batch left " + FileCount(unsent.size()) + " (" +
           std::to_string(Bytes(unsent)) + " bytes) unsent";
}

// Counts lines, not files: a pattern that found ten files adds one. Area lines are left out, so a
// list of nothing else gives "no names".
std::string KindCounts(const std::vector<RequestOutcome>& lines) {
    std::size_t found = 0, duplicate = 0, notFound = 0, refused = 0, over = 0;
    for (const RequestOutcome& line : lines) {
        switch (line.kind()) {
            case RequestKind::Found:
                ++found;
                break;
            case RequestKind::Duplicate:
                ++duplicate;
                break;
            case RequestKind::NotFound:
                ++notFound;
                break;
            case RequestKind::Refused:
                // The conditional yields the counter itself, so the increment lands on the chosen
                // one. refusal() is used unchecked: a line of kind Refused must have a refusing
                // part.
                ++(RowOf(line.refusal()->reason).limit ? over : refused);
                break;
            case RequestKind::Area:
                break;
        }
    }
    std::string text;
    for (auto [n, name] : {std::pair{found, "found"}, std::pair{duplicate, "already requested"},
                           std::pair{notFound, "not found"}, std::pair{refused, "refused"},
                           std::pair{over, "over a limit"}})
        if (n > 0)
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + name;
    return text.empty() ? "no names" : text;
}

}  // namespace doorhost
