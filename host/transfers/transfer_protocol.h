// The protocols of the lrzsz family that doorhost runs on the caller's line, one row each:
// what runs to send and to receive, how the caller's program is told to give up, and how the
// line is known to be done with once the program has ended.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace doorhost {

// The programs a protocol runs; empty: its own (Protocol's sendProgram, receiveProgram),
// found on PATH.
struct ProtocolPrograms {
    std::string send;
    std::string receive;
    bool operator==(const ProtocolPrograms&) const = default;
};

struct Protocol {
    std::string_view name;   // in the configuration and the log: "zmodem"
    std::string_view title;  // for the caller: "ZMODEM"
    char key;                // the caller's key for it in the choice, upper case
    char dszLetter;          // DSZLOG's letter for a file it sent
    // The programs and what goes before the files (send) or alone (receive).
    std::string_view sendProgram;
    std::vector<std::string_view> sendOptions;
    // Put before the files' "--" to let a caller's program that holds part of a file have
    // the rest from there (ZMODEM's crash recovery); empty: none.
    std::string_view resumeOption;
    // Its headers on the line tell, file by file, where the caller's program resumed, how far
    // each file got and which it took whole (ZMODEM's do).
    bool headersTellProgress;
    std::string_view receiveProgram;
    std::vector<std::string_view> receiveOptions;
    // What both programs take to escape every control character, for a line that changes
    // one; empty: the protocol cannot.
    std::string_view escapeOption;
    // What the program writes to abort the caller's program when it ends midway.
    std::string_view cancel;
    // The caller's program's last bytes as it ends a transfer it sent ("OO" after ZFIN): once
    // they are in, nothing more of the protocol follows. Empty: only a quiet line tells.
    std::string_view callerLast;
    // The caller's program's last bytes as it ends one it received (rz's ZFIN, answered by the
    // program's own `programLast`): the line is done with once both have gone by.
    std::string_view callerFinish;
    std::string_view programLast;
    // The block that ends a batch the program sent, which the caller's program answers and then
    // ends: `size` bytes beginning with `start`, sent when the caller's program asked with
    // `asked`, answered with `answer`. A caller whose answer was lost (see program_run.cpp) is
    // taken to have given it once the line is quiet; `again` first, asking the program to send
    // the block again, when something else came from him meanwhile. An empty start: no such
    // block. What answers `asked` (each header) waits `askedHold` before it goes, twice that
    // for a request asked again, and so on (see program_run.cpp).
    struct BatchEnd {
        std::string_view asked;
        std::string_view start;
        std::size_t size = 0;
        std::string_view answer;
        std::string_view again;
        std::chrono::milliseconds askedHold{0};
    };
    BatchEnd batchEnd;
    // Bounds of the quiet wait after the program ends, for a line whose end has no sign: three
    // round trips, within these.
    std::chrono::milliseconds quietAtLeast;
    std::chrono::milliseconds quietAtMost;
};

// Every protocol, ZMODEM first.
std::span<const Protocol> Protocols();
// nullptr for a name that is none of them.
const Protocol* FindProtocol(std::string_view name);
// "zmodem, ymodem": the names, for an error that lists them.
std::string ProtocolNames();
// Each protocol's own programs, by its name.
std::map<std::string, ProtocolPrograms, std::less<>> OwnPrograms();

}  // namespace doorhost
