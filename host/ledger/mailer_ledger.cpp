#include "host/ledger/mailer_ledger.h"

#include "host/ledger/sqlite_ledger.h"

namespace doorhost {
namespace fs = std::filesystem;

MailerLedger::MailerLedger(fs::path file, Warn warn, std::chrono::milliseconds busyTimeout)
    : db_(std::move(file), std::move(warn), busyTimeout) {}

MailerLedger::~MailerLedger() = default;

DailyUse MailerLedger::CountToday(Database& db, std::string_view address, std::time_t now) {
    Statement count(db,
                    "SELECT count(f.id), coalesce(sum(f.bytes), 0) FROM mailer_requests r "
                    "JOIN mailer_files f ON f.request = r.id "
                    "WHERE r.address = ?1 AND r.at >= ?2");
    auto midnight = static_cast<std::int64_t>(StartOfLocalDay(now));
    count.bind(1, address).bind(2, midnight);
    DailyUse use = CountedUse(count);
    Statement wrong(db,
                    "SELECT coalesce(sum(count), 0) FROM wrong_passwords "
                    "WHERE address = ?1 AND at >= ?2");
    wrong.bind(1, address).bind(2, midnight);
    if (wrong.step())
        use.wrongPasswords = static_cast<std::uint64_t>(wrong.integer(0));
    return use;
}

std::optional<DailyUse> MailerLedger::usedToday(std::string_view address, std::time_t now) {
    DailyUse use;
    bool ok = db_.guard("cannot count today's file requests",
                        [&](Database& db) { use = CountToday(db, address, now); });
    if (!ok)
        return std::nullopt;
    return use;
}

std::optional<MailerRecording> MailerLedger::record(const MailerRequest& request, std::time_t at,
                                                    std::optional<DailyUse> decidedOn) {
    MailerRecording recording;
    bool ok = db_.guard("cannot record the file request", [&](Database& db) {
        // A write transaction from its first statement: a run that answers the same remote
        // meanwhile waits, and then counts what this one listed.
        Transaction t(db);
        recording.today = CountToday(db, request.address, at);
        if (decidedOn && *decidedOn != recording.today)
            return;
        Statement insert(db,
                         "INSERT INTO mailer_requests "
                         "(at, address, sysop, protected, listed, lines, refusal) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        insert.bind(1, static_cast<std::int64_t>(at)).bind(2, request.address);
        insert.bind(3, request.sysop).bind(4, request.protectedSession ? 1 : 0);
        insert.bind(5, request.listed ? 1 : 0).bind(6, static_cast<std::int64_t>(request.lines));
        insert.bind(7, request.refusal).run();
        std::int64_t id = db.lastInsertId();
        Statement file(db,
                       "INSERT INTO mailer_files (request, area, name, bytes, magic) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)");
        for (const LedgerFile& f : request.files) {
            file.bind(1, id).bind(2, f.area).bind(3, f.name);
            file.bind(4, static_cast<std::int64_t>(f.bytes)).bind(5, f.magic).run();
        }
        InsertRequestLines(db, "mailer_lines", "request", id, static_cast<std::int64_t>(at),
                           request.outcomes);
        if (request.wrongPasswords > 0) {
            Statement wrong(db,
                            "INSERT INTO wrong_passwords (at, address, count) VALUES (?1, ?2, ?3)");
            wrong.bind(1, static_cast<std::int64_t>(at)).bind(2, request.address);
            wrong.bind(3, static_cast<std::int64_t>(request.wrongPasswords)).run();
        }
        t.commit();
        recording.recorded = true;
    });
    if (!ok)
        return std::nullopt;
    return recording;
}

}  // namespace doorhost
