// For tests: a ledger in memory that can be told to fail, as a locked or broken file would.
#pragma once

#include <string>
#include <vector>

#include "host/ledger/ledger.h"

namespace doorhost::testing {

class MemoryLedger final : public Ledger {
  public:
    struct File {
        LedgerFile file;
        // "reserved", "released", "sending", "sent", "failed", "interrupted", or an upload's
        std::string outcome;
        std::string why;
    };

    bool startSession(std::string_view caller, int node) override {
        caller_ = caller;
        node_ = node;
        return !broken;
    }
    bool endSession(int status, std::string_view how) override {
        ended = std::to_string(status) + " " + std::string(how);
        for (File& f : downloads)
            if (f.outcome == "sending")
                f.outcome = "interrupted";
            else if (f.outcome == "reserved")
                f.outcome = "released";
        return !broken;
    }
    bool requests(const std::vector<LedgerRequest>& lines) override {
        if (broken)
            return false;
        asked.insert(asked.end(), lines.begin(), lines.end());
        return true;
    }
    std::optional<Reservation> reserve(std::optional<DailyUse> decidedOn,
                                       const std::vector<LedgerFile>& files,
                                       std::uint64_t wrongPasswords = 0) override {
        if (broken)
            return std::nullopt;
        Reservation reserved{std::nullopt, *usedToday()};
        if (decidedOn && *decidedOn != reserved.today)
            return reserved;
        reserved.ids.emplace();
        wrongToday += wrongPasswords;
        for (const LedgerFile& f : files) {
            reserved.ids->push_back(static_cast<std::int64_t>(downloads.size()));
            downloads.push_back({f, "reserved", ""});
        }
        return reserved;
    }
    bool release(const std::vector<std::int64_t>& ids) override { return mark(ids, "released"); }
    bool sending(const std::vector<std::int64_t>& ids) override { return mark(ids, "sending"); }
    bool downloaded(std::int64_t id, bool sent, std::uint64_t bytes,
                    std::string_view why) override {
        if (broken)
            return false;
        File& f = downloads.at(static_cast<std::size_t>(id));
        f.outcome = sent ? "sent" : "failed";
        f.file.bytes = bytes;
        f.why = why;
        return true;
    }
    bool uploaded(const LedgerFile& file, std::string_view outcome) override {
        if (broken)
            return false;
        uploads.push_back({file, std::string(outcome), ""});
        return true;
    }
    bool keepUnsent(const std::vector<LedgerFile>& files) override {
        if (broken)
            return false;
        kept = files;
        return true;
    }
    std::optional<std::vector<LedgerFile>> unsent() override {
        if (broken)
            return std::nullopt;
        return kept;
    }
    std::optional<DailyUse> usedToday() override {
        if (broken)
            return std::nullopt;
        DailyUse use = earlier;
        use.wrongPasswords += wrongToday;
        // A file that failed counts what of it went, not as a file.
        for (const File& f : downloads)
            if (f.outcome != "released") {
                use.files += f.outcome != "failed" ? 1 : 0;
                use.bytes += f.file.bytes;
            }
        return use;
    }

    bool broken = false;
    DailyUse earlier;              // taken in the caller's other calls today
    std::uint64_t wrongToday = 0;  // wrong passwords given in this call
    std::vector<LedgerRequest> asked;
    std::vector<File> downloads;
    std::vector<File> uploads;
    std::vector<LedgerFile> kept;  // keepUnsent's
    std::string ended;

  private:
    bool mark(const std::vector<std::int64_t>& ids, const char* outcome) {
        if (broken)
            return false;
        for (std::int64_t id : ids)
            if (File& f = downloads.at(static_cast<std::size_t>(id)); f.outcome == "reserved")
                f.outcome = outcome;
        return true;
    }

    std::string caller_;
    int node_ = 0;
};

}  // namespace doorhost::testing
