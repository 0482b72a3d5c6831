#include "host/request/request_batch.h"

#include <algorithm>
#include <set>
#include <utility>

#include "host/base/counts.h"
#include "host/base/dos_text.h"
#include "host/base/escaped_text.h"
#include "host/request/area_passwords.h"
#include "host/request/magic_names.h"

namespace doorhost {
namespace {

// An unknown area's name goes into the result of every line under it: short, so that a long
// "[" line cannot multiply.
constexpr std::size_t ShownAreaName = 40;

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
    const FileArea* area = nullptr;  // the selected area; null: every area
    bool underUnknownArea = false;   // "[]" and "[ ]" name an unknown area too
    std::string unknownArea;

    void areaLine(std::string_view line) {
        std::string_view inside = line.substr(1);
        std::size_t close = inside.find(']');
        std::string name(TrimBlanks(inside.substr(0, close)));
        const FileArea* found = areas.find(name);
        if (found == nullptr) {
            underUnknownArea = true;
            unknownArea = name.empty() ? "[]" : ShownText(name, ShownAreaName);
            area = nullptr;
            add(line, "unknown area: the lines under it are not looked up");
        } else {
            underUnknownArea = false;
            unknownArea.clear();
            area = found;
            add(line, "area " + found->name +
                          (found->description.empty() ? "" : ": " + found->description));
        }
    }

    void nameLine(std::string_view line) {
        std::size_t index = nameLines++;
        std::vector<std::string_view> words = Words(line);
        std::string name(words[0]);
        std::vector<std::string> notes;
        bool password = false, time = false, extra = false;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i][0] == '!')
                password = true;
            else if (words[i][0] == '+')
                time = true;
            else
                extra = true;
        }
        if (time)
            notes.push_back("time ignored");
        if (extra)
            notes.push_back("words after the name ignored");

        if (underUnknownArea)
            return add(line, "not looked up: unknown area " + unknownArea);
        if (!PlainName(name))
            return add(line, "refused: not a plain file name", notes);

        std::optional<std::string_view> given = GivenPassword(line);
        if (const MagicName* magic = FindMagic(areas.magic(), name))
            return magicLine(line, *magic, given, notes, password);
        AreaMatch match = listings.match(name, area, limits.matchesPerLine);
        bool passwordUsed = false;
        std::size_t noPassword = 0, wrongPassword = 0;
        std::size_t sent = 0, duplicates = 0, overFiles = 0, overBytes = 0, overTime = 0;
        std::size_t held = 0;
        std::string heldWhy;
        std::size_t overDailyFiles = 0, overDailyBytes = 0;
        std::uint64_t bytes = 0;
        std::string description;
        for (const AreaFile& file : match.files) {
            PasswordCheck check = CheckPassword(PasswordFor(*file.area, file.name), given);
            passwordUsed = passwordUsed || check != PasswordCheck::NotNeeded;
            std::optional<std::string> why = condition ? condition(index, file) : std::nullopt;
            // Taken only once planned: a file over a limit may be named again.
            if (check == PasswordCheck::Missing) {
                ++noPassword;
            } else if (check == PasswordCheck::Wrong) {
                ++wrongPassword;
            } else if (why) {
                ++held;
                heldWhy = *why;
            } else if (taken.count({file.device, file.inode}) != 0) {
                ++duplicates;
            } else if (plan.files.size() + 1 > limits.files) {
                ++overFiles;
            } else if (plan.bytes + file.size > limits.bytes) {
                ++overBytes;
            } else if (limits.dailyFiles != 0 &&
                       today.files + plan.files.size() + 1 > limits.dailyFiles) {
                ++overDailyFiles;
            } else if (limits.dailyBytes != 0 &&
                       today.bytes + plan.bytes + file.size > limits.dailyBytes) {
                ++overDailyBytes;
            } else if (budget && plan.bytes + file.size > budget->bytes()) {
                ++overTime;
            } else {
                taken.insert({file.device, file.inode});
                plan.files.push_back({file.path, file.name, file.size, file.real, file.device,
                                      file.inode,
                                      file.area != nullptr ? file.area->name : std::string()});
                plan.bytes += file.size;
                bytes += file.size;
                description = file.description;
                ++sent;
            }
        }
        bool wildcard = name.find_first_of("*?") != std::string::npos;
        std::vector<std::string> parts;
        if (sent > 0)
            parts.push_back(wildcard || sent > 1 ? FileCount(sent) + ", " + ByteCount(bytes)
                                                 : "found, " + ByteCount(bytes));
        if (duplicates > 0)
            parts.push_back(
                sent + overFiles + overBytes + overDailyFiles + overDailyBytes + overTime == 0 &&
                        !wildcard
                    ? std::string("already requested")
                    : Counted(duplicates, "already requested", "already requested"));
        if (overFiles > 0)
            parts.push_back((wildcard ? FileCount(overFiles) + " " : std::string()) +
                            "over the limit of " + FileCount(limits.files));
        if (overBytes > 0)
            parts.push_back((wildcard ? FileCount(overBytes) + " " : std::string()) +
                            "over the limit of " + ByteCount(limits.bytes));
        if (overDailyFiles > 0)
            parts.push_back((wildcard ? FileCount(overDailyFiles) + " " : std::string()) +
                            "over your daily limit (" + FileCount(limits.dailyFiles) + " today)");
        if (overDailyBytes > 0)
            parts.push_back((wildcard ? FileCount(overDailyBytes) + " " : std::string()) +
                            "over your daily limit (" + ByteCount(limits.dailyBytes) + " today)");
        if (overTime > 0)
            parts.push_back((wildcard ? FileCount(overTime) + " " : std::string()) +
                            "over the time left (" + budget->text() + ")");
        if (noPassword > 0)
            parts.push_back((wildcard ? FileCount(noPassword) + " " : std::string()) +
                            "refused: password required");
        if (wrongPassword > 0)
            parts.push_back((wildcard ? FileCount(wrongPassword) + " " : std::string()) +
                            "refused: wrong password");
        plan.passwordRefusals += noPassword + wrongPassword;
        if (password && !passwordUsed)
            notes.insert(notes.begin(), "password ignored");
        if (held > 0)
            parts.push_back((wildcard ? FileCount(held) + " " : std::string()) + heldWhy);
        if (match.capped)
            parts.push_back("only the first " + std::to_string(limits.matchesPerLine) + " matches");
        if (parts.empty()) {
            if (!match.refused.empty() && !wildcard)
                parts.push_back("refused: " + match.refused.front().second);
            else
                parts.push_back("not found");
        }
        std::string result;
        for (const std::string& p : parts) result += (result.empty() ? "" : "; ") + p;
        add(line, result, notes);
        if (sent == 1 && !wildcard)
            plan.lines.back().description = std::move(description);
    }

    // A magic name sends one file, under the same limits as any other.
    void magicLine(std::string_view line, const MagicName& magic,
                   std::optional<std::string_view> given, std::vector<std::string> notes,
                   bool password) {
        std::string why;
        std::optional<MagicFile> found = ResolveMagic(magic, areas, listings, why);
        std::string head = "magic " + magic.name + ": ";
        if (!found)
            return add(line, head + "nothing to send now", notes);
        const OutgoingFile& file = found->file;
        PasswordCheck check = found->area == nullptr
                                  ? PasswordCheck::NotNeeded
                                  : CheckPassword(PasswordFor(*found->area, file.name), given);
        if (password && check == PasswordCheck::NotNeeded)
            notes.insert(notes.begin(), "password ignored");
        head += file.name + ", ";
        std::string result;
        if (check == PasswordCheck::Missing || check == PasswordCheck::Wrong) {
            ++plan.passwordRefusals;
            result = check == PasswordCheck::Missing ? "refused: password required"
                                                     : "refused: wrong password";
        } else if (taken.count({file.device, file.inode}) != 0) {
            result = "already requested";
        } else if (plan.files.size() + 1 > limits.files) {
            result = "over the limit of " + FileCount(limits.files);
        } else if (plan.bytes + file.size > limits.bytes) {
            result = "over the limit of " + ByteCount(limits.bytes);
        } else if (budget && plan.bytes + file.size > budget->bytes()) {
            result = "over the time left (" + budget->text() + ")";
        } else {
            taken.insert({file.device, file.inode});
            plan.files.push_back(file);
            plan.bytes += file.size;
            result = SizeText(file.size);
        }
        add(line, head + result, notes);
    }

    void add(std::string_view line, std::string result,
             const std::vector<std::string>& notes = {}) {
        for (const std::string& n : notes) result += " (" + n + ")";
        plan.lines.push_back({WithoutPasswords(line), std::move(result), {}});
    }
};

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
    for (std::string_view raw : DosTextLines(listText)) {
        std::string_view line = TrimLine(raw);
        if (line.empty())
            continue;
        if (handled == limits.requestLines) {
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
    }
    if (over > 0)
        planner.add(firstOver, (over == 1 ? std::string("not looked up")
                                          : "not looked up, nor the " +
                                                Counted(over - 1, "line", "lines") + " after it") +
                                   ": over the limit of " +
                                   Counted(limits.requestLines, "request line", "request lines"));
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
