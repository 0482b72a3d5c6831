#include "host/ledger/report_counts.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace doorhost {
namespace {

// As SQLite's lower(): ASCII letters only.
void FoldInto(std::string_view text, std::string& folded) {
    folded.assign(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

struct Group {
    std::string shown;  // of its first row as the rows are read: the earliest written
    std::int64_t count = 0;
    std::int64_t files = 0;  // of a name: its distinct callers
    std::int64_t bytes = 0;
    std::int64_t number = 0;  // its place among its table's groups
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// The groups of one table by their key, looked up without a copy of the key.
class Groups {
  public:
    // The group of `key`; made, shown by `shown`, when it is the first of it.
    Group& at(std::string_view key, std::string_view shown) {
        auto found = groups_.find(key);
        if (found == groups_.end()) {
            found = groups_.emplace(std::string(key), Group{std::string(shown)}).first;
            found->second.number = static_cast<std::int64_t>(groups_.size()) - 1;
        }
        return found->second;
    }
    std::size_t size() const { return groups_.size(); }

    // The groups by `key` down, then by the shown text; at most `top` (all when negative).
    template <typename Key>
    std::vector<const Group*> sorted(Key key, int top) const {
        std::vector<const Group*> sorted;
        sorted.reserve(groups_.size());
        for (const auto& entry : groups_) sorted.push_back(&entry.second);
        std::sort(sorted.begin(), sorted.end(), [&](const Group* a, const Group* b) {
            auto ka = key(*a), kb = key(*b);
            return ka != kb ? ka > kb : a->shown < b->shown;
        });
        if (top >= 0 && sorted.size() > static_cast<std::size_t>(top))
            sorted.resize(static_cast<std::size_t>(top));
        return sorted;
    }

    std::unordered_map<std::string, Group, TextHash, std::equal_to<>>& all() { return groups_; }

  private:
    std::unordered_map<std::string, Group, TextHash, std::equal_to<>> groups_;
};

// Callers and remotes alike, each a number.
class Interned {
  public:
    std::int64_t operator()(std::string_view text) {
        auto found = ids_.find(text);
        if (found == ids_.end())
            found = ids_.emplace(std::string(text), static_cast<std::int64_t>(ids_.size())).first;
        return found->second;
    }

  private:
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> ids_;
};

// Distinct (group, caller) pairs, counted into each group's `files` once all are read.
class DistinctCallers {
  public:
    // Both numbers are below 2^32: they count groups and callers in memory.
    void add(const Group& group, std::int64_t caller) {
        pairs_.push_back(static_cast<std::uint64_t>(group.number) << 32 |
                         static_cast<std::uint64_t>(caller));
    }
    void countInto(Groups& groups) {
        std::sort(pairs_.begin(), pairs_.end());
        pairs_.erase(std::unique(pairs_.begin(), pairs_.end()), pairs_.end());
        std::vector<std::int64_t> callers(groups.size());
        for (std::uint64_t pair : pairs_) ++callers[static_cast<std::size_t>(pair >> 32)];
        for (auto& [_, g] : groups.all()) g.files = callers[static_cast<std::size_t>(g.number)];
    }

  private:
    std::vector<std::uint64_t> pairs_;
};

std::int64_t ByCount(const Group& g) {
    return g.count;
}
std::int64_t ByBytes(const Group& g) {
    return g.bytes;
}

}  // namespace

AskedCounts CountAsked(Database& db, std::int64_t since, int top) {
    // Each session's caller first, so that the lines are counted as they are read.
    std::int64_t first = 0, last = -1;
    {
        Statement range(db, "SELECT min(session), max(session) FROM requests WHERE at >= ?1");
        range.bind(1, since);
        if (range.step() && !range.isNull(0)) {
            first = range.integer(0);
            last = range.integer(1);
        }
    }
    Interned intern;
    std::string folded;
    std::unordered_map<std::int64_t, std::int64_t> callerOf;  // a session's caller
    {
        Statement read(db, "SELECT id, caller FROM sessions WHERE id BETWEEN ?1 AND ?2");
        read.bind(1, first).bind(2, last);
        while (read.step()) {
            FoldInto(read.view(1), folded);
            callerOf.emplace(read.integer(0), intern(folded));
        }
    }
    Groups names, notFound, refusals;
    DistinctCallers namedBy, missedBy;
    // The rows in the order they were written, a caller's before a mailer's: a group is shown
    // by its first.
    auto line = [&](std::string_view name, std::string_view kind, std::string_view reason,
                    std::int64_t who) {
        if (!name.empty()) {
            FoldInto(name, folded);
            Group& named = names.at(folded, name);
            ++named.count;
            namedBy.add(named, who);
            if (kind == "not found") {
                Group& missed = notFound.at(folded, name);
                ++missed.count;
                missedBy.add(missed, who);
            }
        }
        if (kind == "refused")
            ++refusals.at(reason, reason).count;
    };
    {
        Statement read(db,
                       "SELECT name, kind, reason, session FROM requests WHERE at >= ?1 "
                       "ORDER BY at, id");
        read.bind(1, since);
        while (read.step()) {
            // A line of no session is none of the report's, as the join with the sessions
            // left it.
            auto who = callerOf.find(read.integer(3));
            if (who != callerOf.end())
                line(read.view(0), read.view(1), read.view(2), who->second);
        }
    }
    {
        Statement read(db,
                       "SELECT m.name, m.kind, m.reason, q.address FROM mailer_lines m "
                       "JOIN mailer_requests q ON q.id = m.request WHERE m.at >= ?1 "
                       "ORDER BY m.at, m.id");
        read.bind(1, since);
        while (read.step()) line(read.view(0), read.view(1), read.view(2), intern(read.view(3)));
    }
    namedBy.countInto(names);
    missedBy.countInto(notFound);
    AskedCounts counts;
    for (const Group* g : names.sorted(ByCount, top))
        counts.names.push_back({g->shown, std::to_string(g->count), std::to_string(g->files)});
    for (const Group* g : notFound.sorted(ByCount, top))
        counts.notFound.push_back({g->shown, std::to_string(g->count), std::to_string(g->files)});
    for (const Group* g : refusals.sorted(ByCount, -1))
        counts.refusals.push_back({g->shown, std::to_string(g->count)});
    return counts;
}

SentCounts CountSent(Database& db, std::int64_t since, int top) {
    Groups files, areas;
    Statement read(db,
                   "SELECT area, name, magic, bytes FROM files "
                   "WHERE at >= ?1 AND direction = 'down' AND outcome = 'sent'");
    read.bind(1, since);
    std::string file, area;
    while (read.step()) {
        std::string_view areaName = read.view(0), name = read.view(1), magic = read.view(2);
        std::int64_t bytes = read.integer(3);
        if (!magic.empty()) {
            file = magic;
            area = "magic ";
            area += magic;
        } else if (areaName.empty()) {
            file = name;
            area = "(by path)";
        } else {
            file = areaName;
            file += '/';
            file += name;
            area = areaName;
        }
        for (auto [groups, key] : {std::pair{&files, &file}, std::pair{&areas, &area}}) {
            Group& g = groups->at(*key, *key);
            ++g.count;
            g.bytes += bytes;
        }
    }
    SentCounts counts;
    for (const Group* g : files.sorted(ByCount, top))
        counts.files.push_back({g->shown, std::to_string(g->count), std::to_string(g->bytes)});
    for (const Group* g : areas.sorted(ByBytes, -1))
        counts.areas.push_back({g->shown, std::to_string(g->count), std::to_string(g->bytes)});
    return counts;
}

ReportRows CountCallers(Database& db, std::int64_t since) {
    struct Call {
        std::int64_t id;
        Group* group;
    };
    Groups callers;
    std::vector<Call> calls;
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = -1;
    {
        // By the time they started: a caller is shown as his first session in the days
        // wrote him.
        Statement read(db,
                       "SELECT id, caller FROM sessions WHERE started >= ?1 ORDER BY started, id");
        read.bind(1, since);
        std::string folded;
        while (read.step()) {
            std::int64_t id = read.integer(0);
            first = std::min(first, id);
            last = std::max(last, id);
            FoldInto(read.view(1), folded);
            Group& g = callers.at(folded, read.view(1));
            ++g.count;
            calls.push_back({id, &g});
        }
    }
    if (!calls.empty()) {
        // The files and bytes of each session.
        std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> sent;
        Statement read(db,
                       "SELECT session, count(*), sum(bytes) FROM files WHERE session BETWEEN ?1 "
                       "AND ?2 AND direction = 'down' AND outcome = 'sent' GROUP BY session");
        read.bind(1, first).bind(2, last);
        while (read.step()) sent[read.integer(0)] = {read.integer(1), read.integer(2)};
        for (const Call& call : calls) {
            if (auto s = sent.find(call.id); s != sent.end()) {
                call.group->files += s->second.first;
                call.group->bytes += s->second.second;
            }
        }
    }
    ReportRows rows;
    for (const Group* g : callers.sorted(ByBytes, -1))
        rows.push_back({g->shown, std::to_string(g->count), std::to_string(g->files),
                        std::to_string(g->bytes)});
    return rows;
}

}  // namespace doorhost
