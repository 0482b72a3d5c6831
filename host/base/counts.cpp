#include "host/base/counts.h"

namespace doorhost {

std::string Counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string FileCount(std::uint64_t n) {
    return Counted(n, "file", "files");
}

std::string GroupDigits(std::uint64_t value) {
    return GroupDigits(std::to_string(value));
}

std::string GroupDigits(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::string(digits);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace doorhost
