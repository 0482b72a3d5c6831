#include "host/connections/line_codec.h"

#include "host/connections/telnet_codec.h"

namespace doorhost {

std::unique_ptr<LineCodec> MakeLineCodec(LineKind kind) {
    if (kind == LineKind::Raw)
        return std::make_unique<RawCodec>();
    return std::make_unique<TelnetCodec>();
}

}  // namespace doorhost
