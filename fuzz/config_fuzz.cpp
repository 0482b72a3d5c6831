// Arbitrary configuration files, parsed from memory: the settings are read or one ConfigError
// is thrown, each of its problems one line naming the file; nothing else escapes, and what was
// read keeps to the ranges the keys allow.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/config/settings.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& about) {
    std::fprintf(stderr, "configuration: %s: %s\n", what, about.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = "/etc/doorhost/doorhost.toml";
    std::string_view text(reinterpret_cast<const char*>(data), size);
    doorhost::Settings settings;
    try {
        doorhost::ApplyConfigText(file, text, settings);
    } catch (const doorhost::ConfigError& e) {
        if (e.lines().empty())
            Fail("an error of no line", e.what());
        for (const std::string& line : e.lines()) {
            if (line.rfind(file, 0) != 0)
                Fail("an error that does not name the file", line);
            if (line.find('\n') != std::string::npos)
                Fail("a problem of more than one line", line);
        }
        return 0;
    }
    if (settings.node < 1 || settings.node > 999)
        Fail("node out of range", std::to_string(settings.node));
    if (!(settings.summaryPause >= 0) || settings.summaryPause > 60)
        Fail("summary pause out of range", std::to_string(settings.summaryPause));
    for (const auto& [letter, dir] : settings.drives)
        if (letter < 'A' || letter > 'Z' || dir.empty())
            Fail("a drive that is no letter or no directory", std::string(1, letter));
    return 0;
}
