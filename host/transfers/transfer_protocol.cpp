#include "host/transfers/transfer_protocol.h"

#include <array>

namespace doorhost {
namespace {

using std::chrono::milliseconds;

// lrzsz's own cancel (its canit()): CANs that the caller's program takes for an abort, then as
// many backspaces to take them off a screen that shows them. YMODEM's receivers take two CANs.
constexpr std::string_view LrzszCancel =
    "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18"
    "\b\b\b\b\b\b\b\b\b\b";

const std::array<Protocol, 2>& Table() {
    // sz: -q keeps its progress off the line; -r lets a caller's program that holds part of a
    // file (a batch cut before) have the rest from where it is, and is left out of a batch
    // with two files of one name, which lrzsz's rz would then write one over the other. rz:
    // -R keeps it to plain names in its directory, -p never overwrites. -e, where the line needs
    // it, makes sz escape every control character and rz ask the caller's sender to (its ZSINIT and
    // ZRINIT say so); a caller's program that never answers ZSINIT (the zmodem2 library) downloads
    // only without it. ZMODEM ends with ZFIN both ways and "OO" from whoever sent; YMODEM ends with
    // an empty header and its ACK, and nothing follows that tells it.
    static const std::array<Protocol, 2> table = {{
        {"zmodem",
         "ZMODEM",
         'Z',
         'z',
         "sz",
         {"-q", "--"},
         "-r",
         true,
         "rz",
         {"-R", "-p"},
         "-e",
         LrzszCancel,
         "OO",
         "\x18"
         "B08",
         "OO",
         {},
         milliseconds(100),
         milliseconds(3000)},
        {"ymodem",
         "YMODEM",
         'Y',
         'S',
         "sb",
         {"-q", "--"},
         "",
         false,
         "rb",
         {"-R", "-p"},
         "",
         LrzszCancel,
         "",
         "",
         "",
         // After the last file's EOT, rb's "C" asks for the next header; block 0 with no name
         // (a NUL first, 128 bytes and a CRC-16) says there is none, and its ACK ends it.
         {"C", {"\x01\x00\xFF\x00", 4}, 133, "\x06", "\x15", milliseconds(50)},
         milliseconds(100),
         milliseconds(3000)},
    }};
    return table;
}

}  // namespace

std::span<const Protocol> Protocols() {
    return Table();
}

const Protocol* FindProtocol(std::string_view name) {
    for (const Protocol& p : Table())
        if (p.name == name)
            return &p;
    return nullptr;
}

std::map<std::string, ProtocolPrograms, std::less<>> OwnPrograms() {
    std::map<std::string, ProtocolPrograms, std::less<>> programs;
    for (const Protocol& p : Table())
        programs.emplace(
            p.name, ProtocolPrograms{std::string(p.sendProgram), std::string(p.receiveProgram)});
    return programs;
}

std::string ProtocolNames() {
    std::string names;
    for (const Protocol& p : Table()) {
        names += names.empty() ? "" : ", ";
        names += p.name;
    }
    return names;
}

}  // namespace doorhost
