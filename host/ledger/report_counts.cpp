#include "host/ledger/report_counts.h"

#include <algorithm>
#include <deque>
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
    std::int64_t size() const { return static_cast<std::int64_t>(ids_.size()); }

  private:
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> ids_;
};

// The caller of each session the lines name, by the session's id: read from the first line's
// session up to the last session there is, and further back as a line names an earlier one (a
// call that began before the one that wrote first): each session once, as many as the lines'
// first to last. Read while the lines' statement is open, these reads share its snapshot.
class SessionCallers {
  public:
    static constexpr std::int64_t None = -1;

    SessionCallers(Database& db, Interned& intern)
        : db_(db),
          read_(db, "SELECT id, caller FROM sessions WHERE id BETWEEN ?1 AND ?2"),
          intern_(intern) {}

    // The number of session `id`'s caller, folded; None when there is no such session.
    std::int64_t of(std::int64_t id) {
        if (!started_) {
            started_ = true;
            // Each alone, so that each is one step down the table's tree.
            Statement ends(db_,
                           "SELECT (SELECT min(id) FROM sessions), (SELECT max(id) FROM sessions)");
            if (ends.step() && !ends.isNull(0)) {
                lowest_ = ends.integer(0);
                last_ = ends.integer(1);
                first_ = last_ + 1;
            }
        }
        if (id < lowest_ || id > last_)
            return None;
        if (id < first_)
            readBack(id);
        return callers_[static_cast<std::size_t>(id - first_)];
    }

  private:
    void readBack(std::int64_t from) {
        std::int64_t to = first_ - 1;
        for (std::int64_t id = to; id >= from; --id) callers_.push_front(None);
        first_ = from;
        read_.bind(1, from).bind(2, to);
        while (read_.step()) {
            FoldInto(read_.view(1), folded_);
            callers_[static_cast<std::size_t>(read_.integer(0) - first_)] = intern_(folded_);
        }
        read_.reset();
    }

    Database& db_;
    Statement read_;
    Interned& intern_;
    bool started_ = false;
    std::int64_t lowest_ = 0, last_ = -1;  // the sessions' ids lie between them
    std::int64_t first_ = 0;               // the sessions read: first_ up to last_
    std::deque<std::int64_t> callers_;     // of those, None where there is none
    std::string folded_;
};

// Distinct (group, caller) pairs, counted into each group's `files` once all are read.
class DistinctCallers {
  public:
    // Both numbers are below 2^32: they count groups and callers in memory.
    void add(const Group& group, std::int64_t caller) {
        pairs_.push_back(
            {static_cast<std::uint32_t>(group.number), static_cast<std::uint32_t>(caller)});
    }
    // The pairs by caller (a counting sort), then each group counted once for each caller.
    void countInto(Groups& groups, std::int64_t callers) {
        std::vector<std::size_t> start(static_cast<std::size_t>(callers) + 1);
        for (const Pair& p : pairs_) ++start[static_cast<std::size_t>(p.caller) + 1];
        for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
        std::vector<std::uint32_t> byCaller(pairs_.size());
        for (const Pair& p : pairs_)
            byCaller[start[static_cast<std::size_t>(p.caller)]++] = p.group;
        std::vector<std::int64_t> distinct(groups.size()), lastCaller(groups.size(), -1);
        std::size_t at = 0;
        for (std::int64_t caller = 0; caller < callers; ++caller) {
            // After the fill, start[caller] is where the next caller's pairs begin.
            for (; at < start[static_cast<std::size_t>(caller)]; ++at) {
                auto g = static_cast<std::size_t>(byCaller[at]);
                if (lastCaller[g] != caller) {
                    lastCaller[g] = caller;
                    ++distinct[g];
                }
            }
        }
        for (auto& [_, g] : groups.all()) g.files = distinct[static_cast<std::size_t>(g.number)];
    }

  private:
    struct Pair {
        std::uint32_t group;
        std::uint32_t caller;
    };
    std::vector<Pair> pairs_;
};

std::int64_t ByCount(const Group& g) {
    return g.count;
}
std::int64_t ByBytes(const Group& g) {
    return g.bytes;
}

}  // namespace

AskedCounts CountAsked(Database& db, std::int64_t since, int top) {
    Interned intern;
    std::string folded;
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
        SessionCallers callerOf(db, intern);
        while (read.step()) {
            // A line of no session is none of the report's, as the join with the sessions
            // left it.
            if (std::int64_t who = callerOf.of(read.integer(3)); who != SessionCallers::None)
                line(read.view(0), read.view(1), read.view(2), who);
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
    namedBy.countInto(names, intern.size());
    missedBy.countInto(notFound, intern.size());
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
        // The files and bytes of each session, into its caller's: the ids between the first
        // and the last are few more than the days' sessions.
        std::vector<Group*> callerOf(static_cast<std::size_t>(last - first + 1));
        for (const Call& call : calls)
            callerOf[static_cast<std::size_t>(call.id - first)] = call.group;
        Statement read(db,
                       "SELECT session, bytes FROM files WHERE session BETWEEN ?1 AND ?2 "
                       "AND direction = 'down' AND outcome = 'sent'");
        read.bind(1, first).bind(2, last);
        while (read.step()) {
            if (Group* g = callerOf[static_cast<std::size_t>(read.integer(0) - first)]) {
                ++g->files;
                g->bytes += read.integer(1);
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
