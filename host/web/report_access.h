// Who may read the report: with a password's hash set, whoever gives the password (HTTP Basic,
// which the sysop's proxy carries over TLS); without one, only a browser on this machine
// itself, not one whose request a proxy forwarded.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/web/web_server.h"

namespace doorhost {

// A crypto_pwhash_str hash of `password` (Argon2id, libsodium's interactive cost).
std::string HashPassword(const std::string& password);

class ReportAccess {
  public:
    explicit ReportAccess(std::string passwordHash) : hash_(std::move(passwordHash)) {}

    // Nullopt when the request may see the report; else the answer to give it.
    std::optional<WebResponse> refusal(const WebRequest& request);

  private:
    bool verified(const std::string& authorization);

    std::string hash_;
    std::mutex mutex_;
    // Hashes of Authorization values that passed lately: a page and its CSV links cost one
    // verification of the password, which is slow on purpose, not one each.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> passed_;
};

}  // namespace doorhost
