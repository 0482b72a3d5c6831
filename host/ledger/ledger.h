// The download ledger: what each session asked for, what it was sent and what it sent us,
// kept across calls and nodes. The session writes it at a few points; the quotas read from it
// what a caller took today.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ledger/batch_links.h"
#include "host/ledger/request_outcome.h"

namespace doorhost {

// One request line as the ledger keeps it: the kind and the details as columns, and the words
// the requester was given beside them, as they were (never read back).
struct LedgerRequest {
    std::string line;  // as the node log cuts it
    std::string name;  // the name asked for (a magic's own spelling); empty for an area line
    std::string result;
    RequestKind kind = RequestKind::NotFound;
    Reason reason = Reason::None;
    std::string detail{};
    FoundHow how = FoundHow::Name;
    std::string area{};       // an area line's; the one file found's
    std::string file{};       // a magic's file; the one file a plain name found
    std::uint64_t files = 0;  // found
    std::uint64_t bytes = 0;
    unsigned ignored = 0;
};

struct LedgerFile {
    std::string area;  // empty: named by its path
    std::string name;
    std::uint64_t bytes = 0;
    std::string magic{};  // the magic name that sent it; empty: none
};

// What a caller's downloads of today add up to, in local time, and the wrong passwords he
// gave.
struct DailyUse {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t wrongPasswords = 0;
    bool operator==(const DailyUse&) const = default;
};

class Ledger {
  public:
    virtual ~Ledger() = default;
    // Each returns false (nullopt) when the ledger cannot be written or read; the session
    // goes on, and only the first fault is told.
    virtual bool startSession(std::string_view caller, int node) = 0;
    virtual bool endSession(int status, std::string_view how) = 0;
    virtual bool requests(const std::vector<LedgerRequest>& lines) = 0;
    // Files a decision against the daily limits lets go, reserved for the caller and counted
    // from then on, if what he took today (other nodes' reservations and links included) is
    // still what the decision was made on: the count and the reservation are one step, so
    // nodes deciding at once never pass his limits together. `ids`: the files', in order;
    // none, with `today` what he took now, when the count had changed and nothing was
    // reserved. `decidedOn` nullopt: no decision to hold, they are reserved as they are. The
    // wrong passwords the decision met count against him from then on, in the same step.
    // Nullopt when the ledger cannot count.
    struct Reservation {
        std::optional<std::vector<std::int64_t>> ids;
        DailyUse today;
    };
    virtual std::optional<Reservation> reserve(std::optional<DailyUse> decidedOn,
                                               const std::vector<LedgerFile>& files,
                                               std::uint64_t wrongPasswords = 0) = 0;
    // Reserved files that do not go after all (declined, or beyond his time now): no longer
    // counted. A reservation that neither goes nor is released ends with the session.
    virtual bool release(const std::vector<std::int64_t>& ids) = 0;
    // Reserved files about to go: a session that ends in the middle of the transfer still
    // has them counted.
    virtual bool sending(const std::vector<std::int64_t>& ids) = 0;
    // Files about to go, with no limit to decide: reserved and going at once.
    std::optional<std::vector<std::int64_t>> downloading(const std::vector<LedgerFile>& files) {
        std::optional<Reservation> reserved = reserve(std::nullopt, files);
        if (!reserved || !reserved->ids || !sending(*reserved->ids))
            return std::nullopt;
        return std::move(reserved->ids);
    }
    // What became of one of them: sent, with the bytes that went, or not, and why.
    virtual bool downloaded(std::int64_t id, bool sent, std::uint64_t bytes,
                            std::string_view why) = 0;
    struct Downloaded {
        std::int64_t id;
        bool sent;
        std::uint64_t bytes;
        std::string why;
    };
    // What became of each file of a batch, as downloaded() tells one, in one step.
    virtual bool batchDownloaded(const std::vector<Downloaded>& files) {
        bool ok = true;
        for (const Downloaded& f : files) ok = downloaded(f.id, f.sent, f.bytes, f.why) && ok;
        return ok;
    }
    virtual bool uploaded(const LedgerFile& file, std::string_view outcome) = 0;
    // What of a batch did not reach the caller (a hang-up, his time, a cancel): kept for his
    // next call on any node, in the place of what was kept before; none: nothing is kept.
    virtual bool keepUnsent(const std::vector<LedgerFile>& files) = 0;
    // What this session's caller has kept so; nullopt when the ledger cannot say.
    virtual std::optional<std::vector<LedgerFile>> unsent() = 0;
    // This session's caller's downloads today, those reserved or under way included.
    virtual std::optional<DailyUse> usedToday() = 0;
    // Keeps a web link to these files of the batch, counted against the caller once, whether
    // he takes them on the web, by his line or both; its token. Nullopt: a ledger that keeps
    // no links, or cannot now.
    virtual std::optional<std::string> linked(const std::vector<LinkedFile>& files,
                                              const LinkTerms& terms) {
        (void)files;
        (void)terms;
        return std::nullopt;
    }
};

}  // namespace doorhost
