#include "host/request/magic_names.h"

#include <strings.h>

#include <limits>

namespace doorhost {

const MagicName* FindMagic(const std::vector<MagicName>& magic, std::string_view name) {
    for (const MagicName& m : magic)
        if (m.name.size() == name.size() &&
            ::strncasecmp(m.name.data(), name.data(), name.size()) == 0)
            return &m;
    return nullptr;
}

std::optional<MagicFile> ResolveMagic(const MagicName& magic, const FileAreas& areas,
                                      AreaListings& listings, std::string& why) {
    if (!magic.path.empty()) {
        std::optional<OutgoingFile> file =
            IdentifyOutgoing(magic.path, magic.path.filename().string(), why);
        if (!file)
            return std::nullopt;
        return MagicFile{std::move(*file), nullptr};
    }
    const FileArea* area = areas.find(magic.area);
    if (area == nullptr) {
        why = "no area " + magic.area;
        return std::nullopt;
    }
    AreaMatch match = listings.match(magic.newest, area, std::numeric_limits<std::size_t>::max());
    const AreaFile* newest = nullptr;
    // Of two of one time the later name: nodelist.365 over nodelist.001 at a year's turn is
    // the sysop's to settle by the files' times.
    for (const AreaFile& file : match.files)
        if (newest == nullptr || file.modified >= newest->modified)
            newest = &file;
    if (newest == nullptr) {
        why = "no file " + magic.newest + " in " + area->name;
        return std::nullopt;
    }
    return MagicFile{
        {newest->path, newest->name, newest->size, newest->real, newest->device, newest->inode},
        area};
}

}  // namespace doorhost
