// The Standard Request Information File (FSC-0086) a mailer writes for its request processor:
// one keyword and its value a line, the keyword's case ignored. Keywords it does not know are
// skipped, as the SRIF asks; the required ones must be there and make sense.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/mailers/mailer_file_error.h"

namespace doorhost {

// Zone:Net/Node[.Point][@Domain]
struct FtnAddress {
    std::uint32_t zone = 0, net = 0, node = 0, point = 0;
    std::string domain;  // lower case; empty: none given
    // "2:5020/1@fidonet", the point only when not 0.
    std::string text() const;
};
std::optional<FtnAddress> ParseFtnAddress(std::string_view text);

struct SrifFile {
    std::string sysop;                         // may be empty: a mailer writes what the remote told
    std::vector<FtnAddress> akas;              // the first is the remote's main address
    std::uint64_t baud = 0;                    // the effective line rate
    std::optional<std::chrono::minutes> time;  // till an event that takes no requests; none: -1
    std::filesystem::path requestList;
    std::filesystem::path responseList;
    bool protectedSession = false;  // RemoteStatus PROTECTED
    bool listed = false;            // SystemStatus LISTED
    // The session password is never kept: only whether there was one.
    bool passwordGiven = false;
    std::string sessionType;
    std::string callerId;
    std::string ourAka;
};

// Throws MailerFileError naming the line.
SrifFile ParseSrif(std::string_view text);

}  // namespace doorhost
