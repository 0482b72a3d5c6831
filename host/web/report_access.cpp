/*
 * Decides whether a request may see the report. `refusal` settles it by loopback when no hash is
 * set; otherwise `verified` looks for the header's digest among those that passed in the last ten
 * minutes, and runs the slow Argon2 check if it is not there. The mutex guards that list alone and
 * is not held during the check, so one verification does not hold up the other threads.
 */
#include "host/web/report_access.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "host/base/clock.h"

namespace doorhost {
namespace {

constexpr std::chrono::minutes Remembered{10};
constexpr std::size_t RememberedAtMost = 16;

// Called before libsodium is used: sodium_init may be repeated and returns 1 once it is done, so
// only a negative value is a failure.
void InitSodium() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

std::string Digest(const std::string& text) {
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    return std::string(reinterpret_cast<const char*>(hash.data()), hash.size());
}

// The password of "Basic base64(user:password)"; nullopt for anything else.
std::optional<std::string> BasicPassword(const std::string& authorization) {
    if (authorization.size() < 7 || authorization.compare(0, 6, "Basic ") != 0)
        return std::nullopt;
    std::string encoded = authorization.substr(6);
    std::string decoded(encoded.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                          encoded.c_str(), encoded.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    decoded.resize(length);
    // The first colon divides, so a password may hold colons itself; the user name is ignored.
    // "Basic dTpw" decodes to "u:p" and gives "p".
    std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string password = decoded.substr(colon + 1);
    sodium_memzero(decoded.data(), decoded.size());
    return password;
}

}  // namespace

std::string HashPassword(const std::string& password) {
    InitSodium();
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory for the password's hash");
    return hash.data();
}

bool ReportAccess::verified(const std::string& authorization) {
    InitSodium();
    std::string digest = Digest(authorization);
    SteadyTime now = Now();
    {
        std::lock_guard lock(mutex_);
        // A hit does not renew the time, so a header is verified again once ten minutes have
        // passed.
        std::erase_if(passed_, [&](const auto& p) { return now - p.second > Remembered; });
        for (const auto& [kept, at] : passed_)
            if (sodium_memcmp(kept.data(), digest.data(), digest.size()) == 0)
                return true;
    }
    std::optional<std::string> given = BasicPassword(authorization);
    if (!given)
        return false;
    std::string password = std::move(*given);
    bool ok = crypto_pwhash_str_verify(hash_.c_str(), password.c_str(), password.size()) == 0;
    sodium_memzero(password.data(), password.size());
    if (ok) {
        std::lock_guard lock(mutex_);
        // Entries are appended, so the first is the one longest in the list.
        if (passed_.size() >= RememberedAtMost)
            passed_.erase(passed_.begin());
        passed_.emplace_back(digest, now);
    }
    return ok;
}

std::optional<WebResponse> ReportAccess::refusal(const WebRequest& request) {
    // An empty hash means no password is set. Both tests are needed: a proxy on this machine
    // connects over loopback too, wherever its reader is.
    if (hash_.empty()) {
        if (request.loopback && !request.forwarded())
            return std::nullopt;
        return PlainResponse(403,
                             "The report is served to this machine alone; set "
                             "web.report_password to open it to others.\n");
    }
    if (verified(request.header("Authorization")))
        return std::nullopt;
    WebResponse r = PlainResponse(401, "The report needs its password.\n");
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"filereq report\", charset=\"UTF-8\"");
    return r;
}

}  // namespace doorhost
