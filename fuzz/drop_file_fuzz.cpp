// Arbitrary drop files of each format, parsed from memory: the result is a set of values or one
// ConfigError, and that error is one line naming the file with no control byte in it (the value
// it quotes is escaped), so a drop file cannot write to the sysop's terminal.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/config/drop_file.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& about) {
    std::fprintf(stderr, "drop file: %s: %s\n", what, about.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the name, and with it the format; a name of none of them is told
    // by the first line.
    static const char* const names[] = {"DOOR32.SYS",   "door.sys",      "DORINFO1.DEF",
                                        "DORINFOA.DEF", "DORINFO12.DEF", "dropfile"};
    const std::string name = names[data[0] % std::size(names)];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        doorhost::DropFile drop = doorhost::ParseDropFile(name, text);
        doorhost::Settings settings;
        doorhost::ApplyDropFile(drop, settings);
        if (drop.rows && (settings.rows < 10 || settings.rows > 255))
            Fail("rows out of range", std::to_string(settings.rows));
        if (drop.timeLeft && (settings.timeLimit.count() < 1 || settings.timeLimit.count() > 1440))
            Fail("time limit out of range", std::to_string(settings.timeLimit.count()));
        if (drop.node && (*drop.node < 1 || *drop.node > 999))
            Fail("node out of range", std::to_string(*drop.node));
    } catch (const doorhost::ConfigError& e) {
        std::string line = e.what();
        if (line.rfind(name + ":", 0) != 0)
            Fail("an error that does not name the file", line);
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
                Fail("a control byte in the error", line);
    }
    return 0;
}
