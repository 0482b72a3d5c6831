/*
 * Reads a Range header against a file's size and answers with one span, with the whole file, or
 * with a refusal. ParseRange() trims the text, splits it at the first dash and has Number() read
 * each side; whatever it cannot read falls back to the whole file.
 */
#include "host/web/byte_range.h"

#include <charconv>

namespace doorhost {
namespace {

// The whole text must be digits: a sign, a trailing letter or a value beyond 64 bits gives
// nullopt.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

RangeAsked ParseRange(std::string_view header, std::uint64_t size) {
    header = Trimmed(header);
    if (!header.starts_with("bytes="))
        return {};
    std::string_view asked = Trimmed(header.substr(6));
    std::size_t dash = asked.find('-');
    if (asked.find(',') != std::string_view::npos || dash == std::string_view::npos)
        return {};
    std::string_view from = Trimmed(asked.substr(0, dash));
    std::string_view to = Trimmed(asked.substr(dash + 1));
    // No first number means the last bytes of the file: "-300" of 1000 is 700 for 300, and "-5000"
    // is cut to all 1000.
    if (from.empty()) {
        std::optional<std::uint64_t> suffix = Number(to);
        if (!suffix)
            return {};
        if (*suffix == 0 || size == 0)
            return {RangeAsked::Unsatisfiable};
        std::uint64_t length = *suffix < size ? *suffix : size;
        return {RangeAsked::Part, {size - length, length}};
    }
    std::optional<std::uint64_t> first = Number(from);
    if (!first)
        return {};
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        std::optional<std::uint64_t> given = Number(to);
        // Checked before the size, so "9-5" is ignored rather than refused.
        if (!given || *given < *first)
            return {};
        if (*given < last)
            last = *given;
    }
    // Also catches every start in an empty file. Past this point first <= last, so the length
    // cannot wrap: "100-5000" of 1000 ends at 999 and gives 900.
    if (*first >= size)
        return {RangeAsked::Unsatisfiable};
    return {RangeAsked::Part, {*first, last - *first + 1}};
}

}  // namespace doorhost
