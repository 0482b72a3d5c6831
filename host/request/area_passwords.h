// Files a caller gets only with their password: every file of an area with `password`, or one
// named in the area's `passwords`. A request line gives it as a word "!word" after the name;
// it never goes further than the check: the line is kept, shown and logged with it masked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/request/file_area.h"

namespace doorhost {

// The password `name` needs in `area`: its own (name without regard to case), else the
// area's; empty when it needs none.
const std::string& PasswordFor(const FileArea& area, std::string_view name);

// Barred: not checked, as too many wrong passwords were given today.
enum class PasswordCheck { NotNeeded, Right, Missing, Wrong, Barred };

// Compares in a time that depends on the lengths alone, not on where the words differ.
PasswordCheck CheckPassword(const std::string& needed, std::optional<std::string_view> given);

// The password a request line's words give: the first "!word" after the name; none for a
// bare "!".
std::optional<std::string_view> GivenPassword(std::string_view line);

// `line` as it may be written anywhere (the log, the ledger, a screen, a mailer's results):
// each "!" with what follows it up to a blank written as "!***", wherever it stands on the
// line, the name's own word too.
std::string WithoutPasswords(std::string_view line);

}  // namespace doorhost
