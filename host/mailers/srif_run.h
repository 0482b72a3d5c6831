// One mailer's file request answered: the SRIF read, the request list looked up in the areas
// open to mailers with the same lookup as a caller's batch, and the response list written with
// a results text for the remote sysop first.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>

#include "host/config/settings.h"
#include "host/mailers/mailer_quota.h"
#include "host/node/node_log.h"

namespace doorhost {

struct SrifRun {
    const Settings& settings;
    MailerQuota& quota;
    NodeLog& log;
    std::chrono::system_clock::time_point now;
};

// The exit status: 0 when the response list was written (with files or without), 1 when the
// SRIF or the request list is unusable or the list could not be written. A mailer sends what
// the list holds whatever the status, so on an error it is left empty; the error is one line
// on `err` and in the log.
int RunSrif(const std::filesystem::path& srifFile, const SrifRun& run, std::ostream& err);

}  // namespace doorhost
