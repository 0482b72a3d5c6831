// The drop file a BBS writes for a door: DOOR32.SYS, DOOR.SYS or DORINFOn.DEF. Each value is
// what the file says, or unset where the file ends early or leaves it blank.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/config/settings.h"

namespace doorhost {

enum class DropFormat { Door32, DoorSys, DorInfo };

struct DropFile {
    DropFormat format = DropFormat::Door32;
    std::optional<int> node;
    std::optional<std::string> user;
    std::optional<bool> ansi;
    std::optional<int> rows;
    std::optional<std::chrono::minutes> timeLeft;
    // DOOR32.SYS only: 0 local, 1 serial, 2 telnet. The handle is the socket of a telnet
    // caller, unset for the other types and for a handle of 0 or below (a stdio caller).
    std::optional<int> commType;
    std::optional<int> commHandle;
    // Bits per second of the caller's line; 0 for a local caller.
    std::optional<std::uint32_t> lineSpeed;
    // The caller is not at this machine: comm type not 0, a port other than COM0. "Local" only
    // means there is no line speed: a BBS's pty may carry a remote caller all the same.
    std::optional<bool> remote;
    std::filesystem::path file;  // the file read, for the lines that name it
};

// By the file's name, case-insensitively; a name that is none of the three is told by its
// first line ("COMn:" is DOOR.SYS, a lone digit DOOR32.SYS, else DORINFO).
DropFormat DropFormatOf(const std::filesystem::path& file, std::string_view firstLine);

// Throws ConfigError "FILE:LINE: what" for a value that is there but unusable, and
// "FILE: cannot read the drop file" when it cannot be read.
DropFile ReadDropFile(const std::filesystem::path& file);
// The same for a drop file's text already read; `file` names it and tells its format.
DropFile ParseDropFile(const std::filesystem::path& file, const std::string& text);

// Puts what the drop file says into `settings` (the options come after it).
void ApplyDropFile(const DropFile& drop, Settings& settings);

}  // namespace doorhost
