#include "host/request/request_batch.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "host/base/counts.h"
#include "host/base/dos_text.h"
#include "host/base/escaped_text.h"
#include "host/request/archive_listing.h"
#include "host/request/area_passwords.h"
#include "host/request/magic_names.h"

namespace doorhost {
namespace {

// An unknown area's name goes into the result of every line under it: short, so that a long
// "[" line cannot multiply.
constexpr std::size_t ShownAreaName = 40;

// Where the files a line names end up, in the order the results tell them.
enum Slot {
    Sent,
    Duplicate,
    OverFiles,
    OverBytes,
    OverDailyFiles,
    OverDailyBytes,
    OverTime,
    NoPassword,
    WrongPassword,
    WrongToday,
    Held,
    Slots
};

struct Planner {
    Planner(const FileAreas& all, const Limits& batchLimits, std::optional<TimeBudget> left,
            DailyUse usedToday, const FileCondition& fileCondition)
        : areas(all),
          listings(all),
          limits(batchLimits),
          budget(left),
          today(usedToday),
          condition(fileCondition) {}

    const FileAreas& areas;
    AreaListings listings;  // this batch's own: each area listed once
    const Limits& limits;
    std::optional<TimeBudget> budget;  // the caller's time left
    DailyUse today;                    // taken before this batch
    const FileCondition& condition;
    std::size_t nameLines = 0;
    BatchPlan plan;
    std::set<std::pair<dev_t, ino_t>> taken;
    std::set<std::pair<dev_t, ino_t>> listedArchives;  // whose listing is planned
    const FileArea* area = nullptr;                    // the selected area; null: every area
    bool underUnknownArea = false;                     // "[]" and "[ ]" name an unknown area too
    std::string unknownArea;

    RequestOutcome& add(std::string_view line, std::string name = {}) {
        RequestOutcome outcome;
        outcome.line = WithoutPasswords(line);
        outcome.name = WithoutPasswords(name);
        plan.lines.push_back(std::move(outcome));
        return plan.lines.back();
    }

    void areaLine(std::string_view line) {
        std::string_view inside = line.substr(1);
        std::size_t close = inside.find(']');
        std::string name(TrimBlanks(inside.substr(0, close)));
        const FileArea* found = areas.find(name);
        RequestOutcome& outcome = add(line);
        outcome.areaLine = true;
        if (found == nullptr) {
            underUnknownArea = true;
            unknownArea = name.empty() ? "[]" : ShownText(WithoutPasswords(name), ShownAreaName);
            area = nullptr;
            outcome.parts.push_back({RequestKind::Refused, Reason::UnknownArea, unknownArea});
        } else {
            underUnknownArea = false;
            unknownArea.clear();
            area = found;
            outcome.area = found->name;
            outcome.areaDescription = found->description;
        }
    }

    // Which slot one more file of a line takes, by the same rules for every line; a file
    // that goes is added to the plan.
    Slot admit(const OutgoingFile& file, PasswordCheck check, std::size_t line,
               std::optional<RequestPart>& held) {
        // Taken only once planned: a file over a limit may be named again.
        if (check == PasswordCheck::Barred)
            return WrongToday;
        if (check == PasswordCheck::Missing)
            return NoPassword;
        if (check == PasswordCheck::Wrong)
            return WrongPassword;
        if (condition && (held = condition(line, file)))
            return Held;
        if (taken.count({file.device, file.inode}) != 0)
            return Duplicate;
        if (plan.files.size() + 1 > limits.files)
            return OverFiles;
        if (plan.bytes + file.size > limits.bytes)
            return OverBytes;
        if (limits.dailyFiles != 0 && today.files + plan.files.size() + 1 > limits.dailyFiles)
            return OverDailyFiles;
        if (limits.dailyBytes != 0 && today.bytes + plan.bytes + file.size > limits.dailyBytes)
            return OverDailyBytes;
        if (budget && plan.bytes + file.size > budget->bytes())
            return OverTime;
        taken.insert({file.device, file.inode});
        plan.files.push_back(file);
        plan.bytes += file.size;
        return Sent;
    }

    RequestPart partOf(Slot slot) const {
        switch (slot) {
            case Sent:
                return {RequestKind::Found};
            case Duplicate:
                return {RequestKind::Duplicate};
            case OverFiles:
                return {RequestKind::Refused, Reason::OverFiles, FileCount(limits.files)};
            case OverBytes:
                return {RequestKind::Refused, Reason::OverBytes, ByteCount(limits.bytes)};
            case OverDailyFiles:
                return {RequestKind::Refused, Reason::OverDailyFiles, FileCount(limits.dailyFiles)};
            case OverDailyBytes:
                return {RequestKind::Refused, Reason::OverDailyBytes, ByteCount(limits.dailyBytes)};
            case OverTime:
                return {RequestKind::Refused, Reason::OverTime, budget ? budget->text() : ""};
            case NoPassword:
                return {RequestKind::Refused, Reason::PasswordMissing};
            case WrongPassword:
                return {RequestKind::Refused, Reason::PasswordWrong};
            case WrongToday:
                return {RequestKind::Refused, Reason::WrongPasswordsToday,
                        Counted(today.wrongPasswords, "wrong password", "wrong passwords")};
            case Held:
            case Slots:
                break;
        }
        return {RequestKind::Refused};
    }

    void nameLine(std::string_view line) {
        std::size_t index = nameLines++;
        std::vector<std::string_view> words = Words(line);
        std::string name(words[0]);
        bool password = false;
        unsigned ignored = 0;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i][0] == '!')
                password = true;
            else if (words[i][0] == '+')
                ignored |= IgnoredTime;
            else
                ignored |= IgnoredWords;
        }
        RequestOutcome& outcome = add(line, name);
        outcome.ignored = ignored;
        if (underUnknownArea) {
            outcome.parts.push_back({RequestKind::Refused, Reason::UnknownArea, unknownArea});
            return;
        }
        if (!PlainName(name)) {
            outcome.parts.push_back({RequestKind::Refused, Reason::NotPlainName});
            return;
        }

        std::optional<std::string_view> given = GivenPassword(line);
        if (const MagicName* magic = FindMagic(areas.magic(), name))
            return magicLine(outcome, index, *magic, given, password);
        AreaMatch match = listings.match(name, area, limits.matchesPerLine);
        // A file of that very name is sent as it is; only then is it a listing.
        std::optional<std::string_view> listed = ListingOf(name);
        if (listed && areas.listings() && match.files.empty() && match.refused.empty())
            return listingLine(outcome, index, *listed, given, password);
        bool passwordUsed = false;
        std::array<RequestPart, Slots> slots{};
        const AreaFile* single = nullptr;
        bool right = false, wrong = false;
        for (const AreaFile& file : match.files) {
            PasswordCheck check = checked(outcome, PasswordFor(*file.area, file.name), given);
            passwordUsed = passwordUsed || check != PasswordCheck::NotNeeded;
            right = right || check == PasswordCheck::Right;
            wrong = wrong || check == PasswordCheck::Wrong;
            std::optional<RequestPart> held;
            Slot slot = admit({file.path, file.name, file.size, file.real, file.device, file.inode,
                               file.area != nullptr ? file.area->name : std::string()},
                              check, index, held);
            RequestPart& part = slots[slot];
            if (held)
                part = *held;  // the last one's why stands for them all
            ++part.files;
            if (slot == Sent) {
                part.bytes += file.size;
                single = &file;
            }
        }
        plan.passwordRefusals +=
            slots[NoPassword].files + slots[WrongPassword].files + slots[WrongToday].files;
        if (wrong && !right)
            ++plan.wrongPasswords;
        outcome.how =
            name.find_first_of("*?") != std::string::npos ? FoundHow::Wildcard : FoundHow::Name;
        for (int s = 0; s < Slots; ++s) {
            if (slots[s].files == 0)
                continue;
            RequestPart part = partOf(static_cast<Slot>(s));
            if (s == Held)
                part = slots[s];
            part.files = slots[s].files;
            part.bytes = slots[s].bytes;
            outcome.parts.push_back(std::move(part));
        }
        if (match.capped)
            outcome.cap = limits.matchesPerLine;
        if (outcome.parts.empty() && !match.capped) {
            if (!match.refused.empty() && outcome.how != FoundHow::Wildcard)
                outcome.parts.push_back({RequestKind::Refused, match.refused.front().second});
            else
                outcome.parts.push_back({RequestKind::NotFound});
        }
        if (password && !passwordUsed)
            outcome.ignored |= IgnoredPassword;
        if (slots[Sent].files == 1 && outcome.how == FoundHow::Name) {
            outcome.area = single->area != nullptr ? single->area->name : std::string();
            outcome.file = single->name;
            // Only of the one file shown: an archive's own description costs opening it.
            outcome.description = areas.descriptionOf(*single);
        }
    }

    // The password `given` against the one `needed`; after too many wrong ones today a
    // protected file is refused with its password unchecked, so a guesser learns nothing more.
    PasswordCheck checked(RequestOutcome& outcome, const std::string& needed,
                          std::optional<std::string_view> given) {
        if (!needed.empty() && limits.wrongPasswordsPerDay != 0 &&
            today.wrongPasswords >= limits.wrongPasswordsPerDay) {
            plan.barredToday = true;
            return PasswordCheck::Barred;
        }
        PasswordCheck check = CheckPassword(needed, given);
        outcome.passwordChecked = outcome.passwordChecked || check == PasswordCheck::Right ||
                                  check == PasswordCheck::Wrong;
        return check;
    }

    // A magic name sends one file, under the same rules as any other.
    void magicLine(RequestOutcome& outcome, std::size_t index, const MagicName& magic,
                   std::optional<std::string_view> given, bool password) {
        outcome.name = magic.name;
        outcome.how = magic.path.empty() ? FoundHow::SmartMagic : FoundHow::Magic;
        std::string why;
        std::optional<MagicFile> found = ResolveMagic(magic, areas, listings, why);
        if (!found) {
            outcome.parts.push_back({RequestKind::NotFound});
            return;
        }
        OutgoingFile file = found->file;
        file.area = found->area != nullptr ? found->area->name : std::string();
        file.magic = magic.name;
        PasswordCheck check = found->area == nullptr
                                  ? PasswordCheck::NotNeeded
                                  : checked(outcome, PasswordFor(*found->area, file.name), given);
        if (password && check == PasswordCheck::NotNeeded)
            outcome.ignored |= IgnoredPassword;
        outcome.area = file.area;
        outcome.file = file.name;
        admitOne(outcome, file, check, index);
    }

    // NAME.ZIP.LIST: the listing of the one archive NAME.ZIP names, which its password guards.
    void listingLine(RequestOutcome& outcome, std::size_t index, std::string_view archive,
                     std::optional<std::string_view> given, bool password) {
        outcome.how = FoundHow::Listing;
        AreaMatch match = listings.match(archive, area, 1);
        if (match.files.empty()) {
            if (match.refused.empty())
                outcome.parts.push_back({RequestKind::NotFound});
            else
                outcome.parts.push_back({RequestKind::Refused, match.refused.front().second});
            return;
        }
        const AreaFile& found = match.files.front();
        outcome.area = found.area->name;
        outcome.file = found.name;
        PasswordCheck check = CheckPassword(PasswordFor(*found.area, found.name), given);
        if (password && check == PasswordCheck::NotNeeded)
            outcome.ignored |= IgnoredPassword;
        // Asked before the listing is made: a long list of such lines makes no more than the
        // batch can send.
        std::optional<Slot> early;
        if (check == PasswordCheck::Missing || check == PasswordCheck::Wrong)
            early = check == PasswordCheck::Missing ? NoPassword : WrongPassword;
        else if (listedArchives.count({found.device, found.inode}) != 0)
            early = Duplicate;
        else if (plan.files.size() + 1 > limits.files)
            early = OverFiles;
        if (early) {
            RequestPart part = partOf(*early);
            part.files = 1;
            plan.passwordRefusals += *early == NoPassword || *early == WrongPassword ? 1 : 0;
            outcome.parts.push_back(std::move(part));
            return;
        }
        listedArchives.insert({found.device, found.inode});
        std::string why;
        std::optional<OutgoingFile> file =
            areas.listings()(ListingName(found.name), ArchiveListing(found.real, found.name), why);
        if (!file) {
            outcome.parts.push_back({RequestKind::Refused, Reason::Unreadable, why, 1});
            return;
        }
        admitOne(outcome, *file, check, index);
    }

    // The one file of a magic or listing line, by the rules of every file.
    void admitOne(RequestOutcome& outcome, const OutgoingFile& file, PasswordCheck check,
                  std::size_t index) {
        std::optional<RequestPart> held;
        Slot slot = admit(file, check, index, held);
        RequestPart part = slot == Held ? *held : partOf(slot);
        part.files = 1;
        if (slot == Sent)
            part.bytes = file.size;
        if (slot == NoPassword || slot == WrongPassword || slot == WrongToday)
            ++plan.passwordRefusals;
        if (slot == WrongPassword)
            ++plan.wrongPasswords;
        outcome.parts.push_back(std::move(part));
    }
};

// The name a line asks for: its first word; none for an area line.
std::string RequestedName(std::string_view line) {
    if (line.empty() || line[0] == '[')
        return {};
    return std::string(line.substr(0, line.find_first_of(" \t")));
}

}  // namespace

std::uint64_t TimeBudget::bytes() const {
    return static_cast<std::uint64_t>(std::max<std::chrono::seconds::rep>(left.count(), 0)) *
           lineSpeed / 10;
}

std::string TimeBudget::text() const {
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(left).count();
    return (minutes < 1 ? std::string("under a minute") : std::to_string(minutes) + " min") +
           " at " + std::to_string(lineSpeed) + " bps";
}

BatchPlan PlanBatch(std::string_view listText, const FileAreas& areas, const Limits& limits,
                    std::optional<TimeBudget> time, DailyUse today,
                    const FileCondition& condition) {
    Planner planner(areas, limits, time, today, condition);
    std::size_t handled = 0, over = 0;
    std::string_view firstOver;
    std::optional<RequestPart> stop;  // why the rest of the list is not looked up
    for (std::string_view raw : DosTextLines(listText)) {
        std::string_view line = TrimLine(raw);
        if (line.empty())
            continue;
        if (!stop && handled == limits.requestLines)
            stop = RequestPart{RequestKind::Refused, Reason::OverRequestLines,
                               Counted(limits.requestLines, "request line", "request lines")};
        if (stop) {
            // Only counted: the rest of a long list costs neither lookups nor results.
            if (over++ == 0)
                firstOver = line;
            continue;
        }
        ++handled;
        if (line[0] == '[')
            planner.areaLine(line);
        else
            planner.nameLine(line);
        if (std::uint64_t wrong = planner.plan.wrongPasswords;
            limits.wrongPasswords != 0 && wrong >= limits.wrongPasswords) {
            stop = RequestPart{RequestKind::Refused, Reason::OverWrongPasswords,
                               Counted(wrong, "wrong password", "wrong passwords")};
        }
    }
    if (over > 0) {
        RequestOutcome& outcome = planner.add(firstOver, RequestedName(firstOver));
        outcome.parts.push_back(std::move(*stop));
        outcome.linesAfter = over - 1;
    }
    return std::move(planner.plan);
}

void FitToTime(BatchPlan& plan, const TimeBudget& time) {
    std::vector<OutgoingFile> kept;
    std::uint64_t bytes = 0;
    for (OutgoingFile& file : plan.files) {
        if (bytes + file.size > time.bytes())
            continue;
        bytes += file.size;
        kept.push_back(std::move(file));
    }
    plan.files = std::move(kept);
    plan.bytes = bytes;
}

}  // namespace doorhost
