// Names compared with their case ignored (areas, magic names, descriptions' keys, a batch's
// names): letters folded one byte at a time, in the C locale the host runs in, so CP437 and
// UTF-8 bytes stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace doorhost {

std::string Lowered(std::string_view text);
std::string Uppered(std::string_view text);

}  // namespace doorhost
