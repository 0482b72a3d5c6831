#include "host/config/settings.h"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <unordered_map>

#include "host/base/descriptor.h"
#include "host/base/escaped_text.h"
#include "host/base/regular_file.h"
#include "host/base/text_case.h"
#include "host/config/setting_table.h"
#include "host/config/toml_key_depth.h"
#include "host/transfers/transfer_protocol.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

// Where each of `items` stands by its folded name: one look-up for each name read, not a pass
// over all before it, which a file of many areas would pay for with the square of their number.
template <typename Item>
std::unordered_map<std::string, std::size_t> ByFoldedName(const std::vector<Item>& items) {
    std::unordered_map<std::string, std::size_t> found;
    for (std::size_t i = 0; i < items.size(); ++i) found.try_emplace(Lowered(items[i].name), i);
    return found;
}

bool PlainFileName(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
           name != "..";
}

// A key's value that cannot be taken: it ends the reading of that key only.
struct BadKey {
    SettingProblem problem;
};

// Where a value came from, for the one line that reports it; and every problem met.
class Reader {
  public:
    Reader(fs::path file) : file_(std::move(file)), base_(file_.parent_path()) {}

    [[noreturn]] void fail(const toml::node& node, const std::string& key,
                           const std::string& what) const {
        throw BadKey{{key, line(node, key, what)}};
    }
    // Names the problem and reads on.
    void note(const toml::node& node, const std::string& key, const std::string& what) const {
        problems_.push_back({key, line(node, key, what)});
    }
    // Runs `read`; a value it fails on is one problem, and the reading goes on after it.
    template <typename Read>
    bool attempt(Read&& read) const {
        try {
            read();
            return true;
        } catch (const BadKey& bad) {
            problems_.push_back(bad.problem);
        } catch (const ConfigError& e) {
            problems_.push_back({{}, e.what()});
        }
        return false;
    }
    std::vector<SettingProblem> takeProblems() const { return std::move(problems_); }
    // An area left out for a fault of its own: what names it is not wrong for that too.
    void faultyArea(const std::string& name) const {
        if (!name.empty())
            faultyAreas_.insert(Lowered(name));
    }
    bool isFaultyArea(const std::string& name) const {
        return faultyAreas_.contains(Lowered(name));
    }

    std::string text(const toml::node& node, const std::string& key) const {
        if (const auto* s = node.as_string())
            return s->get();
        fail(node, key, "expected a string");
    }

    std::string nonEmptyText(const toml::node& node, const std::string& key) const {
        std::string s = text(node, key);
        if (s.empty())
            fail(node, key, "must not be empty");
        return s;
    }

    fs::path path(const toml::node& node, const std::string& key) const {
        fs::path p = nonEmptyText(node, key);
        return (p.is_absolute() ? p : base_ / p).lexically_normal();
    }

    std::int64_t integer(const toml::node& node, const std::string& key, std::int64_t low,
                         std::int64_t high) const {
        const auto* i = node.as_integer();
        if (i == nullptr)
            fail(node, key, "expected a whole number");
        std::int64_t v = i->get();
        if (v < low || v > high)
            fail(node, key,
                 std::to_string(v) + " is out of range " + std::to_string(low) + ".." +
                     std::to_string(high));
        return v;
    }

    double number(const toml::node& node, const std::string& key, double low, double high) const {
        double v = 0;
        if (const auto* f = node.as_floating_point())
            v = f->get();
        else if (const auto* i = node.as_integer())
            v = static_cast<double>(i->get());
        else
            fail(node, key, "expected a number");
        if (!(v >= low && v <= high))
            fail(node, key, "out of range " + std::to_string(low) + ".." + std::to_string(high));
        return v;
    }

    bool boolean(const toml::node& node, const std::string& key) const {
        if (const auto* b = node.as_boolean())
            return b->get();
        fail(node, key, "expected true or false");
    }

    std::string choice(const toml::node& node, const std::string& key,
                       const std::vector<std::string>& choices) const {
        std::string s = text(node, key);
        if (std::find(choices.begin(), choices.end(), s) != choices.end())
            return s;
        std::string names;
        for (const std::string& name : choices) {
            names += names.empty() ? "" : ", ";
            names += name;
        }
        fail(node, key, QuotedValue(s) + " is not one of " + names);
    }

    // Some of `choices` as the setting table's List takes them: "a,b".
    std::string list(const toml::node& node, const std::string& key,
                     const std::vector<std::string>& choices) const {
        const auto* array = node.as_array();
        if (array == nullptr)
            fail(node, key, "expected a list of strings");
        std::string joined;
        std::vector<std::string> seen;
        for (const toml::node& element : *array) {
            std::string name = choice(element, key, choices);
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                fail(element, key, QuotedValue(name) + " is listed twice");
            seen.push_back(name);
            joined += (joined.empty() ? "" : ",") + name;
        }
        return joined;
    }

    // Never quoted back: an error line may be read by others than the sysop.
    std::string password(const toml::node& node, const std::string& key) const {
        std::string s = nonEmptyText(node, key);
        if (s.find_first_of(" \t") != std::string::npos)
            fail(node, key, "a password holds no blank (a request line's words are split there)");
        return s;
    }

    const toml::table& table(const toml::node& node, const std::string& key) const {
        if (const auto* t = node.as_table())
            return *t;
        fail(node, key, "expected a table");
    }

  private:
    std::string line(const toml::node& node, const std::string& key,
                     const std::string& what) const {
        std::string line = file_.string();
        if (node.source().begin.line > 0)
            line += ":" + std::to_string(node.source().begin.line);
        return line + ": key " + QuotedValue(key) + ": " + what;
    }

    fs::path file_;
    fs::path base_;
    mutable std::vector<SettingProblem> problems_;
    mutable std::set<std::string> faultyAreas_;
};

using KeyHandler =
    std::function<void(const Reader&, const toml::node&, const std::string&, Settings&)>;

void ReadTable(const Reader& reader, const toml::table& table, const std::string& prefix,
               Settings& settings);

// A key of the setting table, its value of the setting's type; `key` names it in an error.
void ReadSetting(const Reader& r, const Setting& setting, const toml::node& n, const std::string& k,
                 Settings& s) {
    Setting::Value value;
    switch (setting.type) {
        case Setting::Type::Flag:
        case Setting::Type::OnOff:
            value = r.boolean(n, k);
            break;
        case Setting::Type::Whole:
            value = r.integer(n, k, setting.low, setting.high);
            break;
        case Setting::Type::Number:
            value =
                r.number(n, k, static_cast<double>(setting.low), static_cast<double>(setting.high));
            break;
        case Setting::Type::Text:
        case Setting::Type::Each:
            value = r.nonEmptyText(n, k);
            break;
        case Setting::Type::Path:
            value = r.path(n, k).string();
            break;
        case Setting::Type::Choice:
            value = r.choice(n, k, setting.choices);
            break;
        case Setting::Type::List:
            value = r.list(n, k, setting.choices);
            break;
    }
    setting.store(s, value, Origin::File);
}

void ReadTransferKind(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    ReadSetting(r, *FindSettingKey("transfer"), n, k, s);
}

void ReadProtocols(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    const auto* array = n.as_array();
    if (array == nullptr || array->empty())
        r.fail(n, k, "expected a list of one protocol or more (" + ProtocolNames() + ")");
    std::vector<std::string> protocols;
    for (const toml::node& element : *array) {
        std::string name = r.text(element, k);
        if (FindProtocol(name) == nullptr)
            r.fail(element, k, QuotedValue(name) + " is not one of " + ProtocolNames());
        if (std::find(protocols.begin(), protocols.end(), name) != protocols.end())
            r.fail(element, k, QuotedValue(name) + " is listed twice");
        protocols.push_back(name);
    }
    s.protocols = std::move(protocols);
}

// `transfer = "zmodem"`, or a table of its own: `[transfer] kind = "zmodem"` and the
// protocols the lrzsz programs speak.
void ReadTransfer(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    if (!n.is_table()) {
        ReadTransferKind(r, n, k, s);
        return;
    }
    ReadTable(r, r.table(n, k), k + ".", s);
}

// "HH:MM-HH:MM", local time; 24:00 ends a day.
TimeWindow ReadWindow(const Reader& r, const toml::node& n, const std::string& k) {
    std::string text = r.text(n, k);
    auto minute = [&](std::string_view t, int& out) {
        if (t.size() != 5 || t[2] != ':' || !std::isdigit(static_cast<unsigned char>(t[0])) ||
            !std::isdigit(static_cast<unsigned char>(t[1])) ||
            !std::isdigit(static_cast<unsigned char>(t[3])) ||
            !std::isdigit(static_cast<unsigned char>(t[4])))
            return false;
        int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[3] - '0') * 10 + (t[4] - '0');
        out = h * 60 + m;
        return m < 60 && out <= 24 * 60;
    };
    TimeWindow w;
    std::size_t dash = text.find('-');
    if (dash == std::string::npos || !minute(std::string_view(text).substr(0, dash), w.from) ||
        !minute(std::string_view(text).substr(dash + 1), w.to) || w.from == 24 * 60)
        r.fail(n, k, QuotedValue(text) + " is not HH:MM-HH:MM (local time, 00:00 to 24:00)");
    if (w.from == w.to)
        r.fail(n, k, QuotedValue(text) + " is an empty window");
    return w;
}

void ReadMailerAreas(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    const auto* array = n.as_array();
    if (array == nullptr)
        r.fail(n, k, "expected a list of area names");
    s.mailers.areas.clear();
    for (const toml::node& name : *array) s.mailers.areas.push_back(r.nonEmptyText(name, k));
}

void ReadMailerHours(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    const auto* array = n.as_array();
    if (array == nullptr)
        r.fail(n, k, "expected a list of \"HH:MM-HH:MM\"");
    s.mailers.hours.clear();
    for (const toml::node& window : *array) s.mailers.hours.push_back(ReadWindow(r, window, k));
}

void ReadMagic(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    std::unordered_map<std::string, std::size_t> known = ByFoldedName(s.magic);
    for (auto&& [key, value] : r.table(n, k)) {
        r.attempt([&, &value = value, key = std::string(key.str())] {
            MagicName magic;
            magic.name = key;
            std::string magicKey = k + "." + magic.name;
            if (magic.name.empty() || magic.name.find_first_of(" \t*?/\\:[") != std::string::npos)
                r.fail(value, magicKey,
                       "a magic name is one word with no wildcard, path or bracket");
            if (value.is_string()) {
                magic.path = r.path(value, magicKey);
            } else {
                bool read = true;
                for (auto&& [field, v] : r.table(value, magicKey)) {
                    read = r.attempt([&, &v = v, name = std::string(field.str())] {
                        if (name == "area")
                            magic.area = r.nonEmptyText(v, magicKey + ".area");
                        else if (name == "newest")
                            magic.newest = r.nonEmptyText(v, magicKey + ".newest");
                        else
                            r.fail(v, magicKey + "." + name, "unknown key");
                    }) && read;
                }
                if (!read)
                    return;
                if (magic.area.empty() || magic.newest.empty())
                    r.fail(value, magicKey, "a path, or { area = \"AREA\", newest = \"pattern\" }");
            }
            auto [other, added] = known.try_emplace(Lowered(magic.name), s.magic.size());
            if (!added)
                r.fail(value, magicKey,
                       QuotedValue(s.magic[other->second].name) +
                           " is magic already (case is ignored)");
            s.magic.push_back(std::move(magic));
        });
    }
}

void ReadDrives(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    for (auto&& [letter, dir] : r.table(n, k)) {
        r.attempt([&, &dir = dir, name = std::string(letter.str())] {
            std::string key = k + "." + name;
            if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0])))
                r.fail(dir, key, "a drive is named by one letter");
            s.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])))] =
                r.path(dir, key);
        });
    }
}

void ReadArea(const Reader& r, const toml::node& element, const std::string& key,
              std::unordered_map<std::string, std::size_t>& known, Settings& s) {
    FileArea area;
    area.descriptionsFrom = s.descriptionsFrom;
    bool read = true;
    for (auto&& [field, value] : r.table(element, key)) {
        read = r.attempt([&, &value = value, name = std::string(field.str())] {
            std::string fieldKey = key + "." + name;
            if (name == "name") {
                std::string text = r.nonEmptyText(value, fieldKey);
                if (text.find_first_of("[]") != std::string::npos)
                    r.fail(value, fieldKey, "an area name holds no brackets");
                // A caller's "[name]" is trimmed and matched without regard to case: an area
                // that differs only there could never be chosen.
                if (std::isspace(static_cast<unsigned char>(text.front())) ||
                    std::isspace(static_cast<unsigned char>(text.back())))
                    r.fail(value, fieldKey, "an area name neither begins nor ends with a blank");
                auto other = known.find(Lowered(text));
                if (other != known.end())
                    r.fail(value, fieldKey,
                           QuotedValue(s.areas[other->second].name) +
                               " is an area already (case is ignored)");
                area.name = std::move(text);
            } else if (name == "dir") {
                area.dir = r.path(value, fieldKey);
            } else if (name == "description") {
                area.description = r.text(value, fieldKey);
            } else if (name == "descriptions") {
                area.descriptions = r.nonEmptyText(value, fieldKey);
                if (!PlainFileName(area.descriptions))
                    r.fail(value, fieldKey, "a file name in the area's directory, not a path");
            } else if (name == "descriptions_from") {
                area.descriptionsFrom =
                    ParseDescriptionSources(r.list(value, fieldKey, DescriptionSourceNames()));
                area.ownDescriptionsFrom = true;
            } else if (name == "descriptions_from") {
                std::string names = r.list(value, fieldKey, DescriptionSourceNames());
                try {
                    area.descriptionsFrom = ParseDescriptionSources(names);
                } catch (const ConfigError& e) {
                    r.fail(value, fieldKey, e.what());
                }
                area.ownDescriptionsFrom = true;
            } else if (name == "listed_only") {
                area.listedOnly = r.boolean(value, fieldKey);
            } else if (name == "password") {
                area.password = r.password(value, fieldKey);
            } else if (name == "passwords") {
                for (auto&& [file, word] : r.table(value, fieldKey)) {
                    std::string fileName(file.str());
                    std::string wordKey = fieldKey + "." + fileName;
                    if (!PlainFileName(fileName))
                        r.fail(word, wordKey, "a file name in the area's directory, not a path");
                    area.passwords[fileName] = r.password(word, wordKey);
                }
            } else {
                r.fail(value, fieldKey, "unknown key");
            }
        }) && read;
    }
    const toml::table& fields = r.table(element, key);
    for (const char* needed : {"name", "dir"}) {
        if (!fields.contains(needed)) {
            r.note(element, key + "." + needed, "missing");
            read = false;
        }
    }
    // Left out whole: half an area could offer what its password or listed_only would keep.
    if (!read) {
        r.faultyArea(area.name);
        return;
    }
    known.try_emplace(Lowered(area.name), s.areas.size());
    s.areas.push_back(std::move(area));
}

void ReadAreas(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    const auto* array = n.as_array();
    if (array == nullptr)
        r.fail(n, k, "expected [[areas]] tables");
    std::unordered_map<std::string, std::size_t> known = ByFoldedName(s.areas);
    std::size_t index = 0;
    for (const toml::node& element : *array) {
        std::string key = k + "[" + std::to_string(index++) + "]";
        r.attempt([&] { ReadArea(r, element, key, known, s); });
    }
}

// A path, or false for none.
void ReadLedger(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    if (const auto* off = n.as_boolean()) {
        s.noLedger = !off->get();
        s.ledgerFile.clear();
        return;
    }
    if (!n.is_string())
        r.fail(n, k, "expected a path, or false for none");
    ReadSetting(r, *FindSettingKey("ledger"), n, k, s);
}

// A path, or false for none.
void ReadIndex(const Reader& r, const toml::node& n, const std::string& k, Settings& s) {
    if (const auto* off = n.as_boolean()) {
        s.noIndex = !off->get();
        s.indexFile.clear();
        return;
    }
    if (!n.is_string())
        r.fail(n, k, "expected a path, or false for none");
    ReadSetting(r, *FindSettingKey("index"), n, k, s);
}

// The keys that are more than one value of the setting table's types, by their whole key.
const std::map<std::string, KeyHandler>& StructuredKeys() {
    static const std::map<std::string, KeyHandler> keys = {
        {"ledger", ReadLedger},
        {"index", ReadIndex},
        {"transfer", ReadTransfer},
        {"transfer.kind", ReadTransferKind},
        {"transfer.protocols", ReadProtocols},
        {"mailers.areas", ReadMailerAreas},
        {"mailers.hours", ReadMailerHours},
        {"drives", ReadDrives},
        {"magic", ReadMagic},
        {"areas", ReadAreas},
    };
    return keys;
}

void ReadTable(const Reader& reader, const toml::table& table, const std::string& prefix,
               Settings& settings) {
    for (auto&& [k, node] : table) {
        std::string key = prefix + std::string(k.str());
        reader.attempt([&, &node = node] {
            auto structured = StructuredKeys().find(key);
            if (structured != StructuredKeys().end())
                structured->second(reader, node, key, settings);
            else if (const Setting* setting = FindSettingKey(key))
                ReadSetting(reader, *setting, node, key, settings);
            else if (IsSettingSection(key))
                ReadTable(reader, reader.table(node, key), key + ".", settings);
            else
                reader.fail(node, key, "unknown key");
        });
    }
}

// toml++ takes the line end in a string whose quote was left open for a control character
// there, or meets the end of the file in a multi-line one: the sysop's fault is the quote.
// `line` is the text of the line the fault is on.
std::string ParseFault(std::string_view description, std::string_view line) {
    bool string = description.starts_with("Error while parsing string") ||
                  description.starts_with("Error while parsing literal string");
    if (string && description.find("end-of-file") != std::string_view::npos)
        return "a string is left open (no closing quotes before the end of the file)";
    bool control = std::any_of(line.begin(), line.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\t' && c != '\r') || b == 0x7F;
    });
    if (string && !control && description.find("control characters") != std::string_view::npos)
        return "a string is left open (no closing quote on its line)";
    // toml++ quotes the character it met, a line end or a control byte included.
    return EscapedText(description);
}

bool HoldsBlank(const fs::path& p) {
    return p.native().find_first_of(" \t") != std::string::npos;
}

// Read here rather than by toml++, which does not say why a file could not be read.
std::string ReadConfigFileText(const fs::path& file) {
    try {
        return ReadRegularFile(file);
    } catch (const UnreadableFile& e) {
        throw ConfigError(file.string() + ": cannot read the configuration file: " + e.what());
    }
}

}  // namespace

std::vector<std::string> StructuredKeyNames() {
    std::vector<std::string> names;
    for (const auto& [key, handler] : StructuredKeys()) names.push_back(key);
    return names;
}

std::vector<std::string> DescriptionSourceNames() {
    return {"files.bbs", "descript.ion", "file_id.diz"};
}

std::vector<DescriptionSource> ParseDescriptionSources(std::string_view names) {
    const std::vector<std::string> known = DescriptionSourceNames();
    std::vector<DescriptionSource> sources;
    while (!names.empty()) {
        std::size_t comma = names.find(',');
        std::string name(names.substr(0, comma));
        names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
        auto found = std::find(known.begin(), known.end(), name);
        if (found == known.end())
            throw ConfigError(QuotedValue(name) +
                              " is not one of files.bbs, descript.ion, "
                              "file_id.diz");
        auto source = static_cast<DescriptionSource>(found - known.begin());
        if (std::find(sources.begin(), sources.end(), source) != sources.end())
            throw ConfigError(QuotedValue(name) + " is listed twice");
        sources.push_back(source);
    }
    return sources;
}

void WriteConfigError(std::ostream& err, std::string_view command, const ConfigError& e) {
    for (const std::string& line : e.lines())
        err << "doorhost " << command << ": " << EscapedText(line) << "\n";
}

ConfigError::ConfigError(const std::string& line) : ConfigError(std::vector<std::string>{line}) {}

ConfigError::ConfigError(std::vector<std::string> lines)
    : std::runtime_error([&] {
          std::string all;
          for (const std::string& line : lines) all += (all.empty() ? "" : "\n") + line;
          return all;
      }()),
      lines_(std::move(lines)) {}

std::vector<SettingProblem> ReadConfigFile(const fs::path& file, Settings& settings) {
    return ReadConfigText(file, ReadConfigFileText(file), settings);
}

std::vector<SettingProblem> ReadConfigText(const fs::path& file, std::string_view text,
                                           Settings& settings) {
    if (std::optional<std::size_t> line = LineOfDeepKey(text))
        throw ConfigError(file.string() + ":" + std::to_string(*line) + ": a key of more than " +
                          std::to_string(MostKeyParts) + " dotted parts");
    toml::table root;
    try {
        root = toml::parse(text, file.string());
    } catch (const toml::parse_error& e) {
        std::string where = file.string();
        if (e.source().begin.line > 0)
            where += ":" + std::to_string(e.source().begin.line);
        std::string_view line = text;
        for (auto n = e.source().begin.line; n > 1 && !line.empty(); --n)
            line.remove_prefix(std::min(line.find('\n'), line.size() - 1) + 1);
        throw ConfigError(where + ": " +
                          ParseFault(e.description(), line.substr(0, line.find('\n'))));
    }
    settings.configFile = file;
    Reader reader(file);
    ReadTable(reader, root, "", settings);
    std::vector<SettingProblem> problems = reader.takeProblems();
    std::unordered_map<std::string, std::size_t> areas;
    if (!settings.magic.empty())
        areas = ByFoldedName(settings.areas);
    for (const MagicName& magic : settings.magic) {
        bool known = magic.area.empty() || reader.isFaultyArea(magic.area) ||
                     areas.contains(Lowered(magic.area));
        if (!known)
            problems.push_back({"magic." + magic.name, file.string() + ": key " +
                                                           QuotedValue("magic." + magic.name) +
                                                           ": no area " + QuotedValue(magic.area)});
    }
    // As ssh does with a private key: a password others can read is no password.
    bool holdsPasswords = std::any_of(
        settings.areas.begin(), settings.areas.end(),
        [](const FileArea& area) { return !area.password.empty() || !area.passwords.empty(); });
    struct stat st {};
    if (holdsPasswords && ::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        problems.push_back({"", file.string() + ": holds passwords and is open to others (mode " +
                                    mode + "); make it readable by its owner alone: chmod go-rwx " +
                                    file.string()});
    }
    return problems;
}

void ThrowIfAny(const std::vector<SettingProblem>& problems) {
    if (problems.empty())
        return;
    std::vector<std::string> lines;
    lines.reserve(problems.size());
    for (const SettingProblem& problem : problems) lines.push_back(problem.line);
    throw ConfigError(std::move(lines));
}

void ApplyConfigFile(const fs::path& file, Settings& settings) {
    ThrowIfAny(ReadConfigFile(file, settings));
}

void ApplyConfigText(const fs::path& file, std::string_view text, Settings& settings) {
    ThrowIfAny(ReadConfigText(file, text, settings));
}

std::optional<fs::path> LedgerFileOf(const Settings& settings) {
    if (settings.noLedger)
        return std::nullopt;
    if (!settings.ledgerFile.empty())
        return settings.ledgerFile;
    if (!settings.systemDir.empty())
        return settings.systemDir / "filereq.db";
    return std::nullopt;
}

std::optional<fs::path> IndexFileOf(const Settings& settings) {
    if (settings.noIndex)
        return std::nullopt;
    if (!settings.indexFile.empty())
        return settings.indexFile;
    if (!settings.systemDir.empty())
        return settings.systemDir / "filereq-index.db";
    return std::nullopt;
}

std::vector<SettingProblem> SettingsProblems(const Settings& settings) {
    std::vector<SettingProblem> problems;
    auto fail = [&](const std::string& key, const std::string& what) {
        auto option = settings.fromOption.find(key);
        if (option != settings.fromOption.end()) {
            problems.push_back({key, option->second + ": " + what});
            return;
        }
        // Without a configuration file the key has no file to name.
        std::string source =
            settings.configFile.empty() ? std::string() : settings.configFile.string() + ": ";
        problems.push_back({key, source + "key " + QuotedValue(key) + ": " + what});
    };
    std::error_code ec;
    if (settings.systemDir.empty())
        fail("system_dir", "missing (set it in the configuration or give --system-dir)");
    else if (!fs::is_directory(settings.systemDir, ec))
        fail("system_dir", settings.systemDir.string() + " is not a directory");
    else if (HoldsBlank(fs::absolute(settings.systemDir, ec)))
        fail("system_dir", "the path holds a blank, which the door cannot use");
    if (settings.connection && settings.connection->terminal && settings.remoteCaller)
        fail("connection",
             "the drop file says the caller is remote, and the console is for the sysop at this "
             "terminal (a BBS's pty or pipes are --connection stdio)");
    if (settings.connection && settings.connection->socket && settings.socketFd < 0 &&
        settings.connectHost.empty())
        fail("connection",
             "a socket connection needs --socket-fd N, --connect HOST:PORT or a DOOR32.SYS of "
             "comm type 2");
    if (!settings.connectHost.empty() && !(settings.connection && settings.connection->socket))
        fail("connection", "--connect makes a socket connection");
    for (const auto& [letter, dir] : settings.drives) {
        if (!fs::is_directory(dir, ec))
            fail(std::string("drives.") + letter, dir.string() + " is not a directory");
    }
    for (const FileArea& area : settings.areas) {
        if (!fs::is_directory(area.dir, ec))
            fail("areas." + area.name, area.dir.string() + " is not a directory");
    }
    if (settings.noLedger && (settings.limits.dailyFiles > 0 || settings.limits.dailyBytes > 0))
        fail("ledger", std::string("none is kept, and [limits] ") +
                           (settings.limits.dailyFiles > 0 ? "daily_files" : "daily_bytes") +
                           " is counted in it (set a ledger, or no daily limits)");
    return problems;
}

void CheckSettings(const Settings& settings) {
    ThrowIfAny(SettingsProblems(settings));
}

std::vector<SettingProblem> NotNamedYet(const std::vector<SettingProblem>& named,
                                        std::vector<SettingProblem> more) {
    auto under = [](const std::string& key, const std::string& of) {
        return !of.empty() && key.starts_with(of) &&
               (key.size() == of.size() || key[of.size()] == '.' || key[of.size()] == '[');
    };
    std::erase_if(more, [&](const SettingProblem& problem) {
        return std::any_of(named.begin(), named.end(), [&](const SettingProblem& earlier) {
            return under(problem.key, earlier.key);
        });
    });
    return more;
}

std::vector<SettingProblem> MailerProblems(const Settings& settings) {
    std::vector<SettingProblem> problems;
    std::string source =
        settings.configFile.empty() ? std::string() : settings.configFile.string() + ": ";
    std::unordered_map<std::string, std::size_t> areas = ByFoldedName(settings.areas);
    for (const std::string& name : settings.mailers.areas) {
        auto at = areas.find(Lowered(name));
        const FileArea* found = at == areas.end() ? nullptr : &settings.areas[at->second];
        std::error_code ec;
        if (found == nullptr)
            problems.push_back({"mailers.areas", source +
                                                     "key \"mailers.areas\": " + QuotedValue(name) +
                                                     " is not the name of one of the [[areas]]"});
        else if (!fs::is_directory(found->dir, ec))
            problems.push_back({"areas." + found->name, source + "key \"areas." + found->name +
                                                            "\": " + found->dir.string() +
                                                            " is not a directory"});
    }
    const MailerSettings& m = settings.mailers;
    if ((m.filesPerDay > 0 || m.bytesPerDay > 0) && settings.ledgerFile.empty() &&
        settings.systemDir.empty()) {
        std::string key =
            std::string("mailers.") + (m.filesPerDay > 0 ? "files_per_day" : "bytes_per_day");
        problems.push_back({key, source + "key " + QuotedValue(key) +
                                     ": the daily limits are counted in the ledger: set "
                                     "\"ledger\" too"});
    }
    return problems;
}

std::vector<SettingProblem> MagicProblems(const Settings& settings) {
    std::vector<SettingProblem> problems;
    std::string source =
        settings.configFile.empty() ? std::string() : settings.configFile.string() + ": ";
    for (const MagicName& magic : settings.magic) {
        std::error_code ec;
        std::string key = "magic." + magic.name;
        if (!magic.path.empty() && !fs::is_regular_file(magic.path, ec))
            problems.push_back({key, source + "key " + QuotedValue(key) + ": " +
                                         magic.path.string() + " is not there to send"});
    }
    return problems;
}

}  // namespace doorhost
