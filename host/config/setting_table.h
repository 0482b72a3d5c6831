// Every setting the sysop gives by option or by key, declared once: its key in the
// configuration file, its option, the type of its value with the range or the choices it
// takes, and its help. The command line's options and the file's keys are made from these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace doorhost {

struct Settings;

// Where a value came from: a fault in an option's is blamed on the option.
enum class Origin { File, Option };

struct Setting {
    enum class Type {
        Flag,    // the option takes no value; the key is true or false
        OnOff,   // the option is on or off; the key is true or false
        Whole,   // a whole number, low..high
        Number,  // a finite number, low..high
        Text,    // in the file, not empty
        Path,    // in the file, not empty, and taken from the file's directory
        Choice,  // one of choices
        Each,    // an option only, one value a use and repeated for more
        List,    // some of choices, each once, in order: a list in the file, "a,b" as an option
    };
    using Value = std::variant<bool, std::int64_t, double, std::string>;

    std::string_view key;     // in the file: "log.level"; empty: an option only
    std::string_view option;  // "--log-level"; empty: a key only
    Type type;
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::vector<std::string> choices;
    std::string help;  // of the option
    // Puts the value into the settings; throws ConfigError for one it cannot take.
    std::function<void(Settings& settings, const Value& value, Origin origin)> store;
};

// In the order --help lists them and the options are taken.
std::span<const Setting> SettingTable();
// The setting of the configuration key `key` ("limits.files"), or nullptr.
const Setting* FindSettingKey(std::string_view key);
// A key that is a table of settings' keys: "log" for "log.file".
bool IsSettingSection(std::string_view key);

}  // namespace doorhost
