#include "host/config/drop_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <vector>

#include "host/base/dos_text.h"
#include "host/base/escaped_text.h"
#include "host/base/regular_file.h"
#include "host/base/text_case.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

// A number as the file wrote it, quoted and cut only when it is too long for one line.
std::string Number(std::string_view s) {
    return s.size() <= 40 ? EscapedText(s) : QuotedValue(s);
}

// The file's lines, numbered from 1, each without its CR LF or LF; a DOS end-of-file mark
// ends the text.
class Lines {
  public:
    Lines(fs::path file, const std::string& text) : file_(std::move(file)) {
        for (std::string_view line : DosTextLines(text)) lines_.emplace_back(TrimBlanks(line));
    }

    // Blank when the file ends before it.
    const std::string& at(std::size_t number) const {
        static const std::string none;
        return number >= 1 && number <= lines_.size() ? lines_[number - 1] : none;
    }

    // `what` quotes the BBS's line, which holds the caller's own text: escaped for the sysop.
    [[noreturn]] void fail(std::size_t number, const std::string& what) const {
        throw ConfigError(file_.string() + ":" + std::to_string(number) + ": " + EscapedText(what));
    }

    std::optional<long> integer(std::size_t number, const char* name, long low, long high) const {
        const std::string& s = at(number);
        if (s.empty())
            return std::nullopt;
        long v = 0;
        auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (error == std::errc::result_out_of_range)
            fail(number, std::string(name) + ": " + Number(s) + " is out of range " +
                             std::to_string(low) + ".." + std::to_string(high));
        if (error != std::errc() || end != s.data() + s.size())
            fail(number, std::string(name) + ": " + QuotedValue(s) + " is not a whole number");
        if (v < low || v > high)
            fail(number, std::string(name) + ": " + Number(s) + " is out of range " +
                             std::to_string(low) + ".." + std::to_string(high));
        return v;
    }

    std::optional<std::string> text(std::size_t number) const {
        const std::string& s = at(number);
        return s.empty() ? std::nullopt : std::optional<std::string>(s);
    }

  private:
    fs::path file_;
    std::vector<std::string> lines_;
};

constexpr long MaxMinutes = 1L << 30;
constexpr long MaxLineSpeed = 1000L * 1000 * 1000;

std::optional<std::uint32_t> Speed(std::optional<long> bps) {
    if (!bps)
        return std::nullopt;
    return static_cast<std::uint32_t>(*bps);
}

std::optional<std::chrono::minutes> Minutes(std::optional<long> m) {
    if (!m)
        return std::nullopt;
    return std::chrono::minutes(*m);
}

// A page length of 0 means none was set.
std::optional<int> Rows(std::optional<long> r) {
    if (!r || *r == 0)
        return std::nullopt;
    return static_cast<int>(*r);
}

void ReadDoor32(const Lines& l, DropFile& d) {
    if (auto v = l.integer(1, "comm type", 0, 9))
        d.commType = static_cast<int>(*v);
    // Only a telnet connection has a handle of the door's: a local or serial caller (and a BBS
    // that writes 0 and -1 for its stdio doors) is on standard input and output, and 0 or
    // below is no descriptor.
    if (d.commType == 2) {
        if (auto v = l.integer(2, "comm handle", INT32_MIN, INT32_MAX); v && *v > 0)
            d.commHandle = static_cast<int>(*v);
    }
    d.lineSpeed = Speed(l.integer(3, "baud rate", 0, MaxLineSpeed));
    if (d.commType)
        d.remote = *d.commType != 0;
    if (d.commType == 0)
        d.lineSpeed = 0;
    d.user = l.text(6);
    if (!d.user)
        d.user = l.text(7);
    d.timeLeft = Minutes(l.integer(9, "time left", 0, MaxMinutes));
    if (auto v = l.integer(10, "emulation", 0, 4))
        d.ansi = *v != 0;
    if (auto v = l.integer(11, "node number", 1, 999))
        d.node = static_cast<int>(*v);
}

void ReadDoorSys(const Lines& l, DropFile& d) {
    d.lineSpeed = Speed(l.integer(2, "baud rate", 0, MaxLineSpeed));
    if (!l.at(1).empty())
        d.remote = Uppered(l.at(1)) != "COM0:";
    if (Uppered(l.at(1)) == "COM0:")
        d.lineSpeed = 0;
    if (auto v = l.integer(4, "node number", 1, 999))
        d.node = static_cast<int>(*v);
    d.user = l.text(10);
    d.timeLeft = Minutes(l.integer(19, "minutes left", 0, MaxMinutes));
    if (!d.timeLeft) {
        if (auto s = l.integer(18, "seconds left", 0, MaxMinutes))
            d.timeLeft = std::chrono::minutes(*s / 60);
    }
    if (auto g = l.text(20)) {
        std::string mode = Uppered(*g);
        if (mode == "GR")
            d.ansi = true;
        else if (mode == "NG" || mode == "7E")
            d.ansi = false;
        else
            l.fail(20, "graphics mode: " + QuotedValue(*g) + " is not one of GR, NG, 7E");
    }
    d.rows = Rows(l.integer(21, "page length", 0, 999));
}

void ReadDorInfo(const Lines& l, const fs::path& file, DropFile& d) {
    std::string first = l.at(7), last = l.at(8);
    std::string name(TrimBlanks(first + " " + last));
    if (!name.empty())
        d.user = name;
    // "2400 BAUD,N,8,1"
    std::string baud = l.at(5);
    if (!baud.empty()) {
        std::size_t digits = baud.find_first_not_of("0123456789");
        std::string rest = Uppered(baud.substr(std::min(digits, baud.size())));
        if (digits == 0 || !(rest.empty() || rest.starts_with(" BAUD") || rest[0] == ','))
            l.fail(5, "baud rate: " + QuotedValue(baud) + " does not begin with a whole number");
        long bps = 0;
        digits = std::min(digits, baud.size());  // npos: the whole value is digits
        auto [end, error] = std::from_chars(baud.data(), baud.data() + digits, bps);
        if (error != std::errc() || bps > MaxLineSpeed)
            l.fail(5, "baud rate: " + Number(baud.substr(0, digits)) + " is out of range 0.." +
                          std::to_string(MaxLineSpeed));
        d.lineSpeed = static_cast<std::uint32_t>(bps);
    }
    if (!l.at(4).empty())
        d.remote = Uppered(l.at(4)) != "COM0";
    if (Uppered(l.at(4)) == "COM0")
        d.lineSpeed = 0;
    if (auto v = l.integer(10, "emulation", 0, 9))
        d.ansi = *v != 0;
    d.timeLeft = Minutes(l.integer(12, "time left", 0, MaxMinutes));
    // Only DORINFO1.DEF to DORINFO9.DEF mean the same node to every BBS: DORINFO0.DEF,
    // DORINFO10.DEF or DORINFOA.DEF are node 10 to one and 16 or 26 to another, and a guess
    // would put two nodes on one lock and one request list.
    std::string fileName = Uppered(file.filename().string());
    if (fileName.size() == 12 && fileName.starts_with("DORINFO") && fileName.ends_with(".DEF") &&
        fileName[7] >= '1' && fileName[7] <= '9')
        d.node = fileName[7] - '0';
}

}  // namespace

DropFormat DropFormatOf(const fs::path& file, std::string_view firstLine) {
    std::string name = Uppered(file.filename().string());
    if (name == "DOOR32.SYS")
        return DropFormat::Door32;
    if (name == "DOOR.SYS")
        return DropFormat::DoorSys;
    if (name.starts_with("DORINFO") && name.ends_with(".DEF"))
        return DropFormat::DorInfo;
    std::string first =
        Uppered(std::string(TrimBlanks(firstLine.substr(0, firstLine.find_first_of("\r\n")))));
    if (first.size() >= 4 && first.starts_with("COM") && first.back() == ':')
        return DropFormat::DoorSys;
    if (first.size() == 1 && std::isdigit(static_cast<unsigned char>(first[0])))
        return DropFormat::Door32;
    return DropFormat::DorInfo;
}

DropFile ReadDropFile(const fs::path& file) {
    std::string all;
    try {
        all = ReadRegularFile(file);
    } catch (const UnreadableFile& e) {
        throw ConfigError(file.string() + ": cannot read the drop file: " + e.what());
    }
    return ParseDropFile(file, all);
}

DropFile ParseDropFile(const fs::path& file, const std::string& all) {
    Lines lines(file, all);
    DropFile drop;
    drop.file = file;
    drop.format = DropFormatOf(file, all);
    switch (drop.format) {
        case DropFormat::Door32:
            ReadDoor32(lines, drop);
            break;
        case DropFormat::DoorSys:
            ReadDoorSys(lines, drop);
            break;
        case DropFormat::DorInfo:
            ReadDorInfo(lines, file, drop);
            break;
    }
    return drop;
}

void ApplyDropFile(const DropFile& drop, Settings& settings) {
    if (drop.node)
        settings.node = *drop.node;
    if (drop.user)
        settings.user = *drop.user;
    if (drop.ansi)
        settings.plain = !*drop.ansi;
    if (drop.rows) {
        settings.rows = std::clamp(*drop.rows, 10, 255);
        settings.rowsGiven = true;
    }
    // The door's limit is whole minutes and 0 means none: a caller with no time left still
    // gets one, and a BBS's "unlimited" (32767 and such) is a day.
    if (drop.timeLeft)
        settings.timeLimit =
            std::clamp(*drop.timeLeft, std::chrono::minutes(1), std::chrono::minutes(24 * 60));
    if (drop.lineSpeed)
        settings.lineSpeed = *drop.lineSpeed;
    if (drop.remote)
        settings.remoteCaller = *drop.remote;
    if (ConnectionKind kind =
            drop.commType ? ConnectionOfCommType(*drop.commType) : ConnectionKind();
        kind && drop.commHandle) {
        settings.connection = kind;
        settings.socketFd = *drop.commHandle;
        settings.socketFrom = drop.file.string() + ":2";
    }
}

}  // namespace doorhost
