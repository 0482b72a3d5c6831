#include "host/ledger/batch_links.h"

#include <sqlite3.h>

#include <array>
#include <stdexcept>

#include "host/ledger/ledger.h"
#include "host/ledger/sodium_library.h"

namespace doorhost {
namespace {

constexpr std::size_t TokenBytes = LinkTokenLength * 6 / 8;
static_assert(TokenBytes * 8 >= 96);

// The BLAKE2b hash of a token in hexadecimal: what the ledger keeps of it.
std::string TokenHash(std::string_view token) {
    const SodiumLibrary& sodium = Sodium();
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    sodium.crypto_generichash(hash.data(), hash.size(),
                              reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                              nullptr, 0);
    std::array<char, crypto_generichash_BYTES * 2 + 1> hex{};
    sodium.sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return std::string(hex.data(), hex.size() - 1);
}

}  // namespace

std::string NewLinkToken() {
    const SodiumLibrary& sodium = Sodium();
    std::array<unsigned char, TokenBytes> random{};
    sodium.randombytes_buf(random.data(), random.size());
    std::array<char, LinkTokenLength + 1> text{};
    sodium.sodium_bin2base64(text.data(), text.size(), random.data(), random.size(),
                             sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return std::string(text.data(), LinkTokenLength);
}

bool WellFormedLinkToken(std::string_view token) {
    if (token.size() != LinkTokenLength)
        return false;
    for (char c : token)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

std::uint64_t BatchLink::bytes() const {
    std::uint64_t sum = 0;
    for (const LinkedFile& f : files) sum += f.bytes;
    return sum;
}

std::string GrantLink(Database& db, std::int64_t session, std::time_t now,
                      const std::vector<LinkedFile>& files, const LinkTerms& terms) {
    std::string token = NewLinkToken();
    Transaction t(db);
    Statement link(db,
                   "INSERT INTO links (session, token_hash, created, expires, uses) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)");
    link.bind(1, session).bind(2, TokenHash(token)).bind(3, static_cast<std::int64_t>(now));
    link.bind(4, static_cast<std::int64_t>(now + terms.valid.count())).bind(5, terms.uses).run();
    std::int64_t id = db.lastInsertId();
    Statement insert(db,
                     "INSERT INTO link_files (link, area, name, path, bytes) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const LinkedFile& f : files) {
        insert.bind(1, id).bind(2, f.area).bind(3, f.name).bind(4, f.path.string());
        insert.bind(5, static_cast<std::int64_t>(f.bytes)).run();
    }
    t.commit();
    return token;
}

std::optional<BatchLink> FindLink(Database& db, std::string_view token, std::time_t now) {
    if (!WellFormedLinkToken(token))
        return std::nullopt;
    std::string hash = TokenHash(token);
    Statement find(db,
                   "SELECT l.id, l.token_hash, s.caller, l.expires, l.uses, l.used, l.bytes_served "
                   "FROM links l JOIN sessions s ON s.id = l.session WHERE l.token_hash = ?1");
    find.bind(1, hash);
    if (!find.step())
        return std::nullopt;
    std::string kept = find.text(1);
    if (kept.size() != hash.size() ||
        Sodium().sodium_memcmp(kept.data(), hash.data(), hash.size()) != 0)
        return std::nullopt;
    BatchLink link;
    link.id = find.integer(0);
    link.caller = find.text(2);
    link.expires = static_cast<std::time_t>(find.integer(3));
    link.uses = static_cast<int>(find.integer(4));
    link.used = static_cast<int>(find.integer(5));
    link.bytesServed = static_cast<std::uint64_t>(find.integer(6));
    if (link.expires <= now)
        return std::nullopt;
    Statement files(db,
                    "SELECT area, name, path, bytes FROM link_files WHERE link = ?1 ORDER BY id");
    files.bind(1, link.id);
    while (files.step())
        link.files.push_back({files.text(0), files.text(1), files.text(2),
                              static_cast<std::uint64_t>(files.integer(3))});
    return link;
}

bool ClaimLinkUse(Database& db, std::int64_t id, std::time_t now) {
    Statement claim(db,
                    "UPDATE links SET used = used + 1, last_used = ?2 "
                    "WHERE id = ?1 AND used < uses AND expires > ?2");
    claim.bind(1, id).bind(2, static_cast<std::int64_t>(now)).run();
    return sqlite3_changes(db.handle()) == 1;
}

void AddLinkBytes(Database& db, std::int64_t id, std::uint64_t bytes) {
    Statement add(db, "UPDATE links SET bytes_served = bytes_served + ?2 WHERE id = ?1");
    add.bind(1, id).bind(2, static_cast<std::int64_t>(bytes)).run();
}

void AddLinkedUse(Database& db, std::string_view caller, std::time_t since, std::time_t now,
                  DailyUse& use) {
    // A file its session reserved or sent in full is counted there; one sent in part is counted
    // again whole, which errs on the caller's side of his limit only by that part.
    Statement count(db,
                    "SELECT count(*), coalesce(sum(lf.bytes), 0) FROM link_files lf "
                    "JOIN links l ON l.id = lf.link JOIN sessions s ON s.id = l.session "
                    "WHERE s.caller = ?1 COLLATE NOCASE AND l.created >= ?2 "
                    "AND (l.used > 0 OR l.expires > ?3) "
                    "AND NOT EXISTS (SELECT 1 FROM files f WHERE f.session = l.session "
                    "AND f.direction = 'down' "
                    "AND f.outcome IN ('reserved', 'sending', 'sent', 'interrupted') "
                    "AND f.area = lf.area AND f.name = lf.name AND f.bytes >= lf.bytes)");
    count.bind(1, caller).bind(2, static_cast<std::int64_t>(since));
    count.bind(3, static_cast<std::int64_t>(now));
    if (count.step()) {
        use.files += static_cast<std::uint64_t>(count.integer(0));
        use.bytes += static_cast<std::uint64_t>(count.integer(1));
    }
}

}  // namespace doorhost
