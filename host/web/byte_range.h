// The one range of a Range header ("bytes=100-", "bytes=-500") that a download resumes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace doorhost {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

struct RangeAsked {
    enum Kind {
        Whole,          // no range, or one we need not honour (several, or not of bytes)
        Part,           // range
        Unsatisfiable,  // 416: it starts past the end
    } kind = Whole;
    ByteRange range{};
};

RangeAsked ParseRange(std::string_view header, std::uint64_t size);

}  // namespace doorhost
