/*
 * Plans a file request: splits the list into lines, finds the named files in the file areas and
 * gathers those that fit the limits into one batch. PlanRequest feeds the lines in order to a
 * Planner, which remembers the area last selected, the files taken and their total size, so a
 * line's result depends on the lines before it. For a name, lookUp goes through the cached
 * listings and has Unsendable check each match; add then drops duplicates and applies the limits.
 */
#include "host/requests/request_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include "host/requests/wildcard.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t MaxNameLength = 255;

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // The carriage return goes too, because PlanRequest splits at the line feed only and leaves it
    // on lines that end in both.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The words are views into the text given, so they are valid only as long as it is. None is empty,
// which lets IgnoredWordsNote call front() unchecked.
std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// What follows the name: FidoNet request lines carry "!password" and "+time"; we honour
// neither, and say so.
std::string IgnoredWordsNote(std::span<const std::string_view> words) {
    // For the words !abc, +5 and now, the note is: password ignored, time ignored, "now" ignored.
    // The password itself is not repeated.
    std::string note;
    auto add = [&](const std::string& what) { note += (note.empty() ? "" : ", ") + what; };
    for (std::string_view word : words) {
        if (word.front() == '!')
            add("password ignored");
        else if (word.front() == '+')
            add("time ignored");
        else
            add("\"" + std::string(word) + "\" ignored");
    }
    return note;
}

using FileId = std::pair<dev_t, ino_t>;

struct Candidate {
    RequestedFile file;
    // Device and inode together identify the file itself, whatever name or link led to it.
    FileId id;
};

struct AreaEntry {
    std::string name;
    fs::path path;
};

// The names in one area, read once per plan.
class AreaListings {
public:
    // The reference stays good while other areas are read, because a std::map does not move its
    // elements on insertion. The area's name is the key, so areas need distinct names.
    const std::vector<AreaEntry>& of(const FileArea& area) {
        auto [it, inserted] = listings_.try_emplace(area.name);
        if (inserted) {
            // With an error code, a directory that cannot be opened gives an end iterator, so the
            // area counts as empty instead of throwing.
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(area.directory, ec))
                it->second.push_back({entry.path().filename().string(), entry.path()});
            // Directory order is unspecified; sorting decides which matches of a pattern come
            // first and so fall within the limits.
            std::sort(it->second.begin(), it->second.end(),
                      [](const AreaEntry& a, const AreaEntry& b) { return Lower(a.name) < Lower(b.name); });
        }
        return it->second;
    }

private:
    std::map<std::string, std::vector<AreaEntry>> listings_;
};

// Why an entry is never sent, or empty when it is a regular file inside its area.
std::string Unsendable(const fs::path& entry, const FileArea& area, std::uint64_t& size,
                       FileId& id) {
    std::error_code ec;
    // Links are resolved first, so the checks below judge the file that would really be sent.
    fs::path target = fs::canonical(entry, ec);
    if (ec) return "cannot be read";
    fs::path root = fs::canonical(area.directory, ec);
    if (ec) return "cannot be read";
    auto rel = target.lexically_relative(root);
    // Compares whole path components. For a root of /a, a link to /a-old/y gives ../a-old/y and is
    // turned down, while a file called ..x inside the area passes.
    if (rel.empty() || *rel.begin() == "..") return "leads outside its area";
    struct stat st{};
    if (::stat(target.c_str(), &st) != 0) return "cannot be read";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    // Set only once the checks have passed; when a reason is returned, size and id keep the
    // caller's values.
    size = static_cast<std::uint64_t>(st.st_size);
    id = {st.st_dev, st.st_ino};
    return {};
}

class Planner {
public:
    Planner(std::span<const FileArea> areas, const RequestLimits& limits)
        : areas_(areas), limits_(limits) {}

    void line(std::string_view raw) {
        std::string_view text = TrimBlanks(raw);
        if (text.empty()) return;
        RequestLine result;
        result.text = std::string(text);
        if (text.front() == '[') {
            selectArea(text, result);
        } else {
            lookUp(text, result);
        }
        plan_.lines.push_back(std::move(result));
    }

    RequestPlan take() { return std::move(plan_); }

private:
    void selectArea(std::string_view text, RequestLine& result) {
        std::string_view name = text.substr(1);
        if (!name.empty() && name.back() == ']') name.remove_suffix(1);
        name = TrimBlanks(name);
        // Both are cleared first, so that nothing of an earlier area line carries over.
        selected_ = nullptr;
        unknownArea_.clear();
        for (const FileArea& area : areas_) {
            if (Lower(area.name) == Lower(name)) selected_ = &area;
        }
        if (selected_ != nullptr) {
            result.status = LineStatus::AreaSelected;
            result.note = selected_->description.empty() ? selected_->name : selected_->description;
        } else {
            unknownArea_ = std::string(name);
            result.status = LineStatus::UnknownArea;
            result.note = "no such file area";
        }
    }

    void lookUp(std::string_view text, RequestLine& result) {
        std::vector<std::string_view> words = Words(text);
        // There is at least one word, because line() passes on only trimmed text that is not
        // empty.
        std::string_view name = words.front();
        std::string ignored = IgnoredWordsNote(std::span(words).subspan(1));
        auto refuse = [&](const std::string& why) {
            result.status = LineStatus::Refused;
            result.note = why;
        };
        // Must come before the search: selected_ is null here, and the loop below would take that
        // as leave to search all the areas.
        if (!unknownArea_.empty()) {
            result.status = LineStatus::NotFound;
            result.note = "in unknown area " + unknownArea_;
            return;
        }
        if (name.find_first_of("/\\:") != std::string_view::npos || name == "." || name == "..")
            return refuse("names a drive or directory");
        if (name.size() > MaxNameLength) return refuse("name too long");

        bool wild = HasWildcards(name);
        std::vector<Candidate> candidates;
        std::size_t matchCount = 0;
        std::string reason;
        for (const FileArea& area : areas_) {
            if (selected_ != nullptr && &area != selected_) continue;
            for (const AreaEntry& entry : listings_.of(area)) {
                // An exact name can match several entries that differ only in case; those in the
                // first area with a sendable match are all taken.
                if (wild ? !WildcardMatch(name, entry.name) : Lower(name) != Lower(entry.name))
                    continue;
                Candidate candidate{{entry.path, area.name, entry.name, 0}, {}};
                std::string why = Unsendable(entry.path, area, candidate.file.size, candidate.id);
                if (!why.empty()) {
                    // Only an exact name is told why; a pattern passes over such entries silently.
                    // The search goes on, and the reason is used only if no area yields a sendable
                    // file.
                    if (!wild && reason.empty()) reason = why;
                    continue;
                }
                // Counting goes on past the cap, across the areas, so that the note can say "first
                // 25 of 40 matches".
                if (++matchCount > limits_.maxMatchesPerLine) continue;
                candidates.push_back(std::move(candidate));
            }
            if (!wild && !candidates.empty()) break;  // an exact name comes from the first area
        }
        if (candidates.empty()) {
            if (!reason.empty()) return refuse(reason);
            result.status = LineStatus::NotFound;
            result.note = ignored;
            return;
        }
        // Comes before the notes are added, because add() may assign the note outright and would
        // wipe them.
        add(candidates, result);
        if (matchCount > limits_.maxMatchesPerLine)
            appendNote(result, "first " + std::to_string(limits_.maxMatchesPerLine) + " of " +
                                   std::to_string(matchCount) + " matches");
        if (!ignored.empty()) appendNote(result, ignored);
    }

    // The same file goes into the batch once, however it was named (a link, another case).
    void add(const std::vector<Candidate>& candidates, RequestLine& result) {
        std::size_t dropped = 0;
        std::string limit;
        // A file that does not fit is skipped, not the end of the loop: with 45 MB of 50 MB taken,
        // one of 10 MB is dropped and a later one of 3 MB still goes in.
        for (const Candidate& candidate : candidates) {
            // Tested before the limits, so a file already in the batch is not counted as dropped.
            if (sent_.contains(candidate.id)) continue;
            const RequestedFile& file = candidate.file;
            if (plan_.batch.size() >= limits_.maxFiles) {
                limit = "over the limit of " + FileCount(limits_.maxFiles);
                ++dropped;
                continue;
            }
            if (plan_.bytes + file.size > limits_.maxBytes) {
                limit = "over the limit of " + FormatSize(limits_.maxBytes);
                ++dropped;
                continue;
            }
            // Only files that are taken are remembered; one dropped at a limit is judged anew if
            // named again.
            sent_.insert(candidate.id);
            plan_.batch.push_back(file);
            plan_.bytes += file.size;
            result.files.push_back(file);
        }
        if (!result.files.empty()) {
            result.status = LineStatus::Found;
            if (dropped > 0) appendNote(result, std::to_string(dropped) + " more " + limit);
        } else if (dropped > 0) {
            result.status = LineStatus::OverLimit;
            result.note = limit;
        } else {
            // Right only because lookUp passes at least one candidate: with none added and none
            // dropped, each was in the batch already.
            result.status = LineStatus::AlreadyRequested;
        }
    }

    static void appendNote(RequestLine& result, const std::string& note) {
        result.note += (result.note.empty() ? "" : "; ") + note;
    }

    std::span<const FileArea> areas_;
    RequestLimits limits_;
    // Points at an element of areas_, so the areas must outlive the planner; lookUp compares
    // addresses to skip the others.
    const FileArea* selected_ = nullptr;
    std::string unknownArea_;
    AreaListings listings_;
    std::set<FileId> sent_;
    RequestPlan plan_;
};

}  // namespace

RequestPlan PlanRequest(std::string_view list, std::span<const FileArea> areas,
                        const RequestLimits& limits) {
    Planner planner(areas, limits);
    // A last line without a line feed is still handled, since substr and remove_prefix then take
    // the whole rest. The plan holds its own copies, so the list may go once this returns.
    while (!list.empty()) {
        std::size_t end = list.find('\n');
        planner.line(list.substr(0, end));
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    }
    return planner.take();
}

std::string FileCount(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

std::string FormatSize(std::uint64_t bytes) {
    char text[32];
    // Units are decimal and chosen before rounding: 1,240,000 gives "1.2 MB", 999,999 gives
    // "1000.0 KB".
    if (bytes >= 1'000'000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else if (bytes >= 1'000)
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

}  // namespace doorhost
