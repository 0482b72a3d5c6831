/*
 * Makes test archives in one of two ways: LHA files are put together byte by byte in memory, and
 * the other kinds come from running an installed tool. MakeArchive picks the way by kind. For a
 * tool it fills a staging directory beside the archive with the members, runs the tool there so
 * that the stored names stay relative, and removes the directory afterwards.
 */
#include "host/testing/archives.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "host/testing/processes.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// Low byte first: 0x1234 goes out as 34 12.
void Put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// LHA's CRC-16 (the ARC one: reflected 0x8005).
unsigned Crc16(const std::string& data) {
    unsigned crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Level-0 headers and stored (-lh0-) members, as LHarc wrote them.
void WriteLha(const fs::path& archive, const ArchiveMembers& members) {
    std::string out;
    for (const auto& [name, data] : members) {
        std::string header = "-lh0-";
        Put32(header, static_cast<std::uint32_t>(data.size()));
        Put32(header, static_cast<std::uint32_t>(data.size()));
        Put32(header, 0x58210000);  // 2024-01-01 00:00, DOS time
        header += '\x20';           // archive attribute
        header += '\0';             // level 0
        // The name's length has one byte here, and the header's size, 22 more than the name, has
        // one byte below, so a name may have 233 bytes at most.
        header += static_cast<char>(name.size());
        header += name;
        Put16(header, Crc16(data));
        // The sum runs over the header from the method on, without the size and sum bytes put
        // before it.
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        out += static_cast<char>(header.size());
        out += static_cast<char>(sum & 0xFF);
        out += header;
        out += data;
    }
    // A zero where the next header's size would stand ends the archive.
    out += '\0';
    std::ofstream(archive, std::ios::binary) << out;
}

}  // namespace

bool MakeArchive(ArchiveKind kind, const fs::path& archive, const ArchiveMembers& members) {
    if (kind == ArchiveKind::Lha) {
        WriteLha(archive, members);
        return true;
    }
    const char* tool = kind == ArchiveKind::Zip        ? "zip"
                       : kind == ArchiveKind::SevenZip ? "7z"
                                                       : "tar";
    if (!Installed(tool))
        return false;
    fs::path staging = archive.parent_path() / (archive.filename().string() + ".members");
    fs::create_directories(staging);
    // The staging directory is $0 and the tool's command is "$@", so no name needs quoting for the
    // shell.
    std::vector<std::string> command = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                        staging.string()};
    // Absolute, since the shell changes directory before the tool runs.
    fs::path target = fs::absolute(archive);
    if (kind == ArchiveKind::Zip)
        command.insert(command.end(), {"zip", "-q", "-X", target.string()});
    else if (kind == ArchiveKind::SevenZip)
        command.insert(command.end(), {"7z", "a", "-bd", "-bso0", target.string()});
    else
        command.insert(command.end(), {"tar", "-czf", target.string()});
    for (const auto& [name, data] : members) {
        fs::create_directories((staging / name).parent_path());
        std::ofstream(staging / name, std::ios::binary) << data;
        command.push_back(name);
    }
    RunResult run = RunProgram(command);
    EXPECT_EQ(run.status, 0) << tool << ": " << run.err;
    fs::remove_all(staging);
    return true;
}

}  // namespace doorhost::testing
