#include "host/config/command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

#include "host/base/escaped_text.h"
#include "host/config/drop_file.h"
#include "host/config/module_name.h"
#include "host/config/refusal.h"
#include "host/config/setting_table.h"
#include "host/node/exit_status.h"
#include "host/node/node_log.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

// CLI11's Range lets NaN through (no comparison holds), and the value becomes an integer later.
const CLI::Validator Finite(
    [](std::string& text) {
        double v = 0;
        if (CLI::detail::lexical_cast(text, v) && !std::isfinite(v))
            return std::string("Value ") + text + " is not a finite number";
        return std::string();
    },
    "FINITE");

// A refusal that a BBS's drop file came with may be read by the caller.
bool NamesADropFile(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--drop-file" || a.starts_with("--drop-file="))
            return true;
    }
    return false;
}

// doorhost's own file, where an installed module is looked for.
fs::path OwnExecutable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw ConfigError("/proc/self/exe: " + ec.message() +
                          ": an installed module is looked for beside doorhost, which cannot "
                          "tell where it is: give the module's path");
    return self;
}

// A setting's option and what the command line gave it.
struct GivenOption {
    const Setting* setting = nullptr;
    CLI::Option* option = nullptr;
    bool flag = false;
    std::int64_t whole = 0;
    double number = 0;
    std::string text;
    std::vector<std::string> texts;

    bool given() const { return option != nullptr && option->count() > 0; }
};

void DescribeApp(CLI::App& app, std::string_view subcommands, bool callerMaySee) {
    app.footer(std::string("\nExample:\n  doorhost --config /srv/filereq/doorhost.toml filereq "
                           "'/A=C:\\LISTS\\ALLFILES.TXT'\n\n") +
               std::string(subcommands) + "\n" + ExitStatusHelp);
    app.set_version_flag("-V,--version", DoorhostVersion);
    app.positionals_at_end();
    app.failure_message([callerMaySee](const CLI::App* a, const CLI::Error& e) {
        std::string line = CutLongWords(CLI::FailureMessage::simple(a, e));
        return callerMaySee ? WithoutPaths(line) : line;
    });
}

// --help shows a value as the sysop types it ("N", "cp437|utf8") and a range in words, not
// CLI11's types and validators.
std::string Alternatives(const std::vector<std::string>& choices) {
    std::string text;
    for (const std::string& choice : choices) text += (text.empty() ? "" : "|") + choice;
    return text;
}

std::string WithRange(const Setting& setting) {
    if (setting.high >= std::numeric_limits<int>::max())
        return setting.help;
    std::string range = std::to_string(setting.low) + ".." + std::to_string(setting.high);
    if (setting.help.ends_with(")"))
        return setting.help.substr(0, setting.help.size() - 1) + "; " + range + ")";
    return setting.help + " (" + range + ")";
}

void AddOption(CLI::App& app, GivenOption& given) {
    const Setting& setting = *given.setting;
    std::string name(setting.option);
    switch (setting.type) {
        case Setting::Type::Flag:
            given.option = app.add_flag(name, given.flag, setting.help);
            break;
        case Setting::Type::OnOff:
            given.option = app.add_option(name, given.text, setting.help)
                               ->check(CLI::IsMember({"on", "off"}).description(""))
                               ->type_name("on|off");
            break;
        case Setting::Type::Whole:
            given.option = app.add_option(name, given.whole, WithRange(setting))
                               ->check(CLI::Range(setting.low, setting.high).description(""))
                               ->type_name("N");
            break;
        case Setting::Type::Number:
            given.option = app.add_option(name, given.number, WithRange(setting))
                               ->check((Finite & CLI::Range(static_cast<double>(setting.low),
                                                            static_cast<double>(setting.high)))
                                           .description(""))
                               ->type_name("N");
            break;
        case Setting::Type::Text:
            given.option = app.add_option(name, given.text, setting.help)->type_name("TEXT");
            break;
        case Setting::Type::Path:
            given.option = app.add_option(name, given.text, setting.help)->type_name("PATH");
            break;
        case Setting::Type::Choice:
            given.option = app.add_option(name, given.text, setting.help)
                               ->check(CLI::IsMember(setting.choices).description(""))
                               ->type_name(Alternatives(setting.choices));
            break;
        case Setting::Type::List:
            given.option = app.add_option(name, given.text, setting.help)->allow_extra_args(false);
            break;
        case Setting::Type::Each:
            // One value a use: a vector option would go on to take the module and its arguments.
            given.option = app.add_option(name, given.texts, setting.help)
                               ->allow_extra_args(false)
                               ->type_name("C=DIR");
            break;
    }
}

// An option for every setting that has one, in the table's order.
std::vector<GivenOption> AddSettingOptions(CLI::App& app) {
    std::vector<GivenOption> options;
    for (const Setting& setting : SettingTable())
        if (!setting.option.empty())
            options.emplace_back().setting = &setting;
    for (GivenOption& given : options) AddOption(app, given);
    return options;
}

void ApplyOption(const GivenOption& given, Settings& settings) {
    if (!given.given())
        return;
    const Setting& setting = *given.setting;
    auto store = [&](const Setting::Value& value) {
        setting.store(settings, value, Origin::Option);
    };
    switch (setting.type) {
        case Setting::Type::Flag:
            store(given.flag);
            break;
        case Setting::Type::OnOff:
            store(given.text == "on");
            break;
        case Setting::Type::Whole:
            store(given.whole);
            break;
        case Setting::Type::Number:
            store(given.number);
            break;
        case Setting::Type::Text:
        case Setting::Type::Path:
        case Setting::Type::Choice:
        case Setting::Type::List:
            store(given.text);
            break;
        case Setting::Type::Each:
            for (const std::string& text : given.texts) store(text);
            break;
    }
}

const GivenOption& OptionFor(const std::vector<GivenOption>& options, std::string_view key) {
    for (const GivenOption& given : options)
        if (given.setting->key == key)
            return given;
    throw std::logic_error("no option for the key " + std::string(key));
}

// Taken before the rest: the drop file is read between the file and the options, and its name
// may need the node.
bool TakenFirst(const GivenOption& given) {
    return given.setting->key == "drop_file" || given.setting->key == "node" ||
           given.setting->key == "bbs";
}

// The configuration file, then the drop file, then the node from an option. A refusal once
// there is a drop file may be read by the caller.
// The configuration file's problems are gathered in `problems`, for the session's own check
// to add its own to.
void ApplyFiles(const fs::path& config, const std::vector<GivenOption>& options, Settings& settings,
                bool& callerMaySee, std::vector<SettingProblem>& problems) {
    if (IsModuleName(settings.module.string()))
        settings.module = InstalledModule(settings.module.string(), OwnExecutable());
    if (!config.empty())
        problems = ReadConfigFile(config, settings);
    ApplyOption(OptionFor(options, "drop_file"), settings);
    ApplyOption(OptionFor(options, "bbs"), settings);
    callerMaySee = callerMaySee || !settings.dropFile.empty();
    std::optional<DropFile> drop;
    if (!settings.dropFile.empty()) {
        // The BBS's own name for it, in the directory it gives (Mystic's %P).
        std::error_code ec;
        if (!settings.bbs->dropFile.empty() && fs::is_directory(settings.dropFile, ec))
            settings.dropFile /= settings.bbs->dropFile;
        drop = ReadDropFile(settings.dropFile);
        ApplyDropFile(*drop, settings);
    }
    ApplyOption(OptionFor(options, "node"), settings);
    if (drop && drop->format == DropFormat::DorInfo && !drop->node && !settings.nodeGiven)
        throw ConfigError(settings.dropFile.string() +
                          ": the name tells no node (only DORINFO1.DEF to DORINFO9.DEF do): "
                          "give --node N, or node = N in the configuration");
}

void ApplyOptions(const std::vector<GivenOption>& options, Settings& settings) {
    for (const GivenOption& given : options)
        if (!TakenFirst(given))
            ApplyOption(given, settings);
}

// The log the session would have written, as far as the settings got before the fault, gets
// the refusal too.
void RefuseBeforeSession(const ConfigError& e, const std::vector<GivenOption>& options,
                         const Settings& settings, bool callerMaySee, std::ostream& err) {
    Settings logged = settings;
    for (std::string_view key : {"node", "log.file", "log.level"})
        ApplyOption(OptionFor(options, key), logged);
    std::unique_ptr<NodeLog> log;
    if (!logged.logFile.empty()) {
        try {
            log = std::make_unique<NodeLog>(logged.node, logged.logLevel, logged.logFile);
        } catch (const std::exception&) {
            // Standard error has the line all the same.
        }
    }
    for (const std::string& line : e.lines()) Refuse(line, callerMaySee, err, log.get());
}

}  // namespace

int ParseCommandLine(int argc, const char* const* argv, std::string_view subcommands,
                     Settings& settings, std::ostream& out, std::ostream& err) {
    CLI::App app{"Loads a door module image and runs it for one caller on one node.", "doorhost"};
    bool callerMaySee = NamesADropFile(argc, argv);
    DescribeApp(app, subcommands, callerMaySee);
    fs::path config;
    app.add_option("--config", config, "configuration file (TOML)")
        ->check(CLI::Validator(CLI::ExistingFile).description(""))
        ->type_name("FILE");
    std::vector<GivenOption> options = AddSettingOptions(app);
    app.add_option("MODULE", settings.module,
                   "the module image: a path, or the name of an installed one (filereq)")
        ->required()
        ->type_name("");
    app.add_option("ARGUMENTS", settings.moduleArguments, "the module's arguments")->type_name("");

    if (std::optional<int> status = ParseOrStatus(app, argc, argv, out, err))
        return *status;

    std::vector<SettingProblem> problems;
    try {
        ApplyFiles(config, options, settings, callerMaySee, problems);
        ApplyOptions(options, settings);
        std::vector<SettingProblem> more = NotNamedYet(problems, SettingsProblems(settings));
        problems.insert(problems.end(), more.begin(), more.end());
    } catch (const ConfigError& e) {
        for (const std::string& line : e.lines()) problems.push_back({{}, line});
    }
    try {
        ThrowIfAny(problems);
    } catch (const ConfigError& e) {
        RefuseBeforeSession(e, options, settings, callerMaySee, err);
        return ExitUsage;
    }
    return -1;
}

std::optional<int> ParseOrStatus(CLI::App& app, int argc, const char* const* argv,
                                 std::ostream& out, std::ostream& err) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err) == 0 ? ExitNormal : ExitUsage;
    }
    return std::nullopt;
}

}  // namespace doorhost
