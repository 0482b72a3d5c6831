// Magic names: a request line's name that sends what the sysop set under it in [magic], before
// any file of that name in the areas: a fixed file (ALLFILES, the generated list), or the
// newest file of an area that a pattern matches (NODELIST: today's nodelist.NNN).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/request/file_area.h"
#include "host/request/file_areas.h"
#include "host/transfers/transfer.h"

namespace doorhost {

// The magic `name` is, case ignored; null when none.
const MagicName* FindMagic(const std::vector<MagicName>& magic, std::string_view name);

struct MagicFile {
    OutgoingFile file;
    const FileArea* area = nullptr;  // a smart magic's, whose passwords hold for its file
};

// What `magic` sends now; nullopt with `why` when there is nothing to send.
std::optional<MagicFile> ResolveMagic(const MagicName& magic, const FileAreas& areas,
                                      AreaListings& listings, std::string& why);

}  // namespace doorhost
