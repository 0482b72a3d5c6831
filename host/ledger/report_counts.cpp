#include "host/ledger/report_counts.h"

#include <algorithm>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <optional>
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

// The groups of one table by their key, in the order they were made.
class Groups {
  public:
    Groups() = default;
    // A copy's keys would still be the original's: moved only (a deque's move keeps its
    // elements where they are).
    Groups(const Groups&) = delete;
    Groups& operator=(const Groups&) = delete;
    Groups(Groups&&) = default;
    Groups& operator=(Groups&&) = default;

    // The group of `key`; made, shown by `shown`, when it is the first of it. It stays where
    // it is as groups are added.
    Group& at(std::string_view key, std::string_view shown) {
        auto found = numbers_.find(key);
        if (found != numbers_.end())
            return entries_[found->second].group;
        Entry& made = entries_.emplace_back(Entry{std::string(key), {}});
        made.group.shown = shown;
        made.group.number = static_cast<std::int64_t>(entries_.size()) - 1;
        numbers_.emplace(std::string_view(made.key), entries_.size() - 1);
        return made.group;
    }
    std::size_t size() const { return entries_.size(); }
    // By its number: the order they were made in.
    Group& operator[](std::size_t number) { return entries_[number].group; }

    // The groups by `key` down, then by the shown text; at most `top` (all when negative).
    template <typename Key>
    std::vector<const Group*> sorted(Key key, int top) const {
        std::vector<const Group*> sorted;
        sorted.reserve(entries_.size());
        for (const Entry& entry : entries_) sorted.push_back(&entry.group);
        std::sort(sorted.begin(), sorted.end(), [&](const Group* a, const Group* b) {
            auto ka = key(*a), kb = key(*b);
            return ka != kb ? ka > kb : a->shown < b->shown;
        });
        if (top >= 0 && sorted.size() > static_cast<std::size_t>(top))
            sorted.resize(static_cast<std::size_t>(top));
        return sorted;
    }

    // The groups of `part`, read after those already here, added to theirs: a group new
    // here is shown as it is there. For each of `part`'s group numbers, its number here.
    std::vector<std::uint32_t> add(const Groups& part) {
        std::vector<std::uint32_t> numbers(part.size());
        for (const Entry& entry : part.entries_) {
            const Group& g = entry.group;
            Group& mine = at(entry.key, g.shown);
            mine.count += g.count;
            mine.bytes += g.bytes;
            numbers[static_cast<std::size_t>(g.number)] = static_cast<std::uint32_t>(mine.number);
        }
        return numbers;
    }

  private:
    struct Entry {
        std::string key;
        Group group;
    };

    // An entry's key stays where it is: a deque does not move what it holds.
    std::deque<Entry> entries_;
    std::unordered_map<std::string_view, std::size_t, TextHash> numbers_;
};

// Callers and remotes alike, each a number.
class Interned {
  public:
    std::int64_t operator()(std::string_view text) {
        auto found = ids_.find(text);
        if (found == ids_.end()) {
            found = ids_.emplace(std::string(text), size()).first;
            texts_.emplace_back(text);
        }
        return found->second;
    }
    std::int64_t size() const { return static_cast<std::int64_t>(ids_.size()); }
    const std::string& text(std::int64_t id) const { return texts_[static_cast<std::size_t>(id)]; }

  private:
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> ids_;
    std::vector<std::string> texts_;  // by number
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
    // `part`'s pairs, its groups and callers numbered as here.
    void add(const DistinctCallers& part, const std::vector<std::uint32_t>& groups,
             const std::vector<std::uint32_t>& callers) {
        for (const Pair& p : part.pairs_) pairs_.push_back({groups[p.group], callers[p.caller]});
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
        for (std::size_t g = 0; g < groups.size(); ++g) groups[g].files = distinct[g];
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

// A slice of the days by the rows' time: from `from`, before `to` (the last has none).
struct Slice {
    std::int64_t from;
    std::optional<std::int64_t> to;

    // `select` of the slice's rows that match `where` ("AND ..."), and `rest`; ?1 and ?2 are
    // the slice's ends.
    std::string query(std::string_view select, std::string_view where,
                      std::string_view rest) const {
        std::string sql(select);
        sql += " WHERE at >= ?1";
        if (to)
            sql += " AND at < ?2";
        return sql.append(where).append(rest);
    }
    void bind(Statement& statement) const {
        statement.bind(1, from);
        if (to)
            statement.bind(2, *to);
    }
};

// Most of the time goes to SQLite stepping through the rows and to grouping them, on one core:
// the days cut in slices of equal time, each read on a connection and in a thread of its own
// and merged in their order, take less. Over a month of a busy system two slices took 0.22 s
// where one took 0.30 s, on a loaded machine; three, with more to merge, no less than two.
constexpr int SlicesOfTheDays = 2;

// `read(database, slice)` over the days since `since`, cut at equal times up to `table`'s
// latest row: the slices side by side where another connection can be had, one after the
// other where not. The parts in their slices' order.
template <typename Read>
auto ReadInSlices(Database& db, const char* table, std::int64_t since, Read read)
    -> std::vector<decltype(read(db, Slice{}))> {
    using Part = decltype(read(db, Slice{}));
    std::vector<Slice> slices{{since, std::nullopt}};
    std::unique_ptr<Database> first = db.reader();
    if (first != nullptr) {
        Statement latest(db, (std::string("SELECT max(at) FROM ") + table).c_str());
        if (latest.step() && !latest.isNull(0) && latest.integer(0) > since) {
            // The width in time of the rows, as a double: no overflow.
            double width = static_cast<double>(latest.integer(0)) - static_cast<double>(since);
            for (int i = 1; i < SlicesOfTheDays; ++i) {
                auto cut = since + static_cast<std::int64_t>(width * i / SlicesOfTheDays);
                if (cut > slices.back().from) {
                    slices.back().to = cut;
                    slices.push_back({cut, std::nullopt});
                }
            }
        }
    }
    std::vector<std::future<Part>> others;
    for (std::size_t i = 1; i < slices.size(); ++i) {
        std::shared_ptr<Database> reader = i == 1 ? std::move(first) : db.reader();
        others.push_back(std::async(std::launch::async, [reader, slice = slices[i], read] {
            return read(*reader, slice);
        }));
    }
    std::vector<Part> parts;
    parts.reserve(slices.size());
    parts.push_back(read(db, slices.front()));
    for (auto& part : others) parts.push_back(part.get());
    return parts;
}

// What a slice of the request lines counts, its callers numbered in it.
struct Asked {
    Groups names, notFound, refusals;
    DistinctCallers namedBy, missedBy;
    Interned who;
    std::string folded;

    // The line of `row`'s name, kind and reason; the reason read only where it counts.
    void line(const Statement& row, std::int64_t caller) {
        std::string_view name = row.view(0), kind = row.view(1);
        if (!name.empty()) {
            FoldInto(name, folded);
            Group& named = names.at(folded, name);
            ++named.count;
            namedBy.add(named, caller);
            if (kind == "not found") {
                Group& missed = notFound.at(folded, name);
                ++missed.count;
                missedBy.add(missed, caller);
            }
        }
        if (kind == "refused") {
            std::string_view reason = row.view(2);
            ++refusals.at(reason, reason).count;
        }
    }

    // `part`, read after the lines counted here.
    void add(const Asked& part) {
        std::vector<std::uint32_t> callers(static_cast<std::size_t>(part.who.size()));
        for (std::int64_t c = 0; c < part.who.size(); ++c)
            callers[static_cast<std::size_t>(c)] =
                static_cast<std::uint32_t>(who(part.who.text(c)));
        namedBy.add(part.namedBy, names.add(part.names), callers);
        missedBy.add(part.missedBy, notFound.add(part.notFound), callers);
        refusals.add(part.refusals);
    }
};

// Callers' lines of one slice, in the order they were written: a group is shown by its first.
Asked ReadCallersLines(Database& db, const Slice& slice) {
    Asked asked;
    Statement read(
        db, slice.query("SELECT name, kind, reason, session FROM requests", "", " ORDER BY at, id")
                .c_str());
    slice.bind(read);
    SessionCallers callerOf(db, asked.who);
    while (read.step()) {
        // A line of no session is none of the report's, as the join with the sessions left it.
        if (std::int64_t who = callerOf.of(read.integer(3)); who != SessionCallers::None)
            asked.line(read, who);
    }
    return asked;
}

// What a slice of the files sent counts.
struct Sent {
    Groups files, areas;

    void add(const Sent& part) {
        files.add(part.files);
        areas.add(part.areas);
    }
};

Sent ReadSentFiles(Database& db, const Slice& slice) {
    Sent sent;
    Statement read(db, slice
                           .query("SELECT area, name, magic, bytes FROM files",
                                  " AND direction = 'down' AND outcome = 'sent'", "")
                           .c_str());
    slice.bind(read);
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
        for (auto [groups, key] : {std::pair{&sent.files, &file}, std::pair{&sent.areas, &area}}) {
            Group& g = groups->at(*key, *key);
            ++g.count;
            g.bytes += bytes;
        }
    }
    return sent;
}

}  // namespace

AskedCounts CountAsked(Database& db, std::int64_t since, int top) {
    // A caller's lines before a mailer's, each in the order they were written.
    Asked all;
    for (const Asked& part : ReadInSlices(db, "requests", since, ReadCallersLines)) all.add(part);
    {
        Asked mailers;
        Statement read(db,
                       "SELECT m.name, m.kind, m.reason, q.address FROM mailer_lines m "
                       "JOIN mailer_requests q ON q.id = m.request WHERE m.at >= ?1 "
                       "ORDER BY m.at, m.id");
        read.bind(1, since);
        while (read.step()) mailers.line(read, mailers.who(read.view(3)));
        all.add(mailers);
    }
    all.namedBy.countInto(all.names, all.who.size());
    all.missedBy.countInto(all.notFound, all.who.size());
    AskedCounts counts;
    for (const Group* g : all.names.sorted(ByCount, top))
        counts.names.push_back({g->shown, std::to_string(g->count), std::to_string(g->files)});
    for (const Group* g : all.notFound.sorted(ByCount, top))
        counts.notFound.push_back({g->shown, std::to_string(g->count), std::to_string(g->files)});
    for (const Group* g : all.refusals.sorted(ByCount, -1))
        counts.refusals.push_back({g->shown, std::to_string(g->count)});
    return counts;
}

SentCounts CountSent(Database& db, std::int64_t since, int top) {
    Sent all;
    for (const Sent& part : ReadInSlices(db, "files", since, ReadSentFiles)) all.add(part);
    SentCounts counts;
    for (const Group* g : all.files.sorted(ByCount, top))
        counts.files.push_back({g->shown, std::to_string(g->count), std::to_string(g->bytes)});
    for (const Group* g : all.areas.sorted(ByBytes, -1))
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
