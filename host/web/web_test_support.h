// For the web tests: `doorhost web` started on a free loopback port over a ledger and areas of
// the test's own, curl as the client, and batch links granted as a session grants them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/ledger/batch_links.h"
#include "host/testing/pty_session.h"

namespace doorhost::testing {

struct CurlResult {
    int status = 0;  // 0: no answer
    std::string headers;
    std::string body;
    std::string header(const std::string& name) const;  // without regard to case
};

// Runs curl with `arguments` (shell words) against the server; the answer it got.
CurlResult Curl(const std::filesystem::path& dir, const std::string& arguments);

class WebSystem {
  public:
    // Areas DOCS and GAMES with a few files (GAMES holds a RULES.TXT of its own), a ledger,
    // and a configuration with `web` extra lines in its [web] table.
    explicit WebSystem(const std::string& web = "");
    ~WebSystem();
    WebSystem(const WebSystem&) = delete;
    WebSystem& operator=(const WebSystem&) = delete;

    // A link to `files` ("DOCS/RULES.TXT"), granted by a session of `caller` at `granted`
    // (0: now).
    std::string grant(const std::vector<std::string>& files, int uses = 3,
                      const std::string& caller = "Jane Doe", std::time_t granted = 0);
    std::filesystem::path file(const std::string& areaAndName) const;

    // Starts doorhost web (as nobody when the test runs as root); false when it did not
    // say it listens.
    bool start();
    void stop();
    std::string url(const std::string& path) const;
    pid_t pid() const { return pid_; }
    std::string log() const;

    const std::filesystem::path& dir() const { return temp_.path(); }
    std::filesystem::path ledgerFile() const { return temp_.path() / "system" / "filereq.db"; }

  private:
    TempDir temp_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace doorhost::testing
