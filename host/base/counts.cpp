#include "host/base/counts.h"

namespace doorhost {

std::string Counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string FileCount(std::uint64_t n) {
    return Counted(n, "file", "files");
}

}  // namespace doorhost
