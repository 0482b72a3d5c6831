#include "host/connections/line_codec.h"

#include "host/connections/telnet_codec.h"

namespace doorhost {

std::string_view FfDoublingCodec::encode(std::string_view bytes, std::string& scratch) const {
    if (bytes.find('\xFF') == std::string_view::npos)
        return bytes;
    scratch = TelnetEncode(bytes);
    return scratch;
}

std::unique_ptr<LineCodec> MakeLineCodec(LineKind kind) {
    switch (kind) {
        case LineKind::Telnet:
            return std::make_unique<TelnetCodec>();
        case LineKind::RawFfDoubled:
            return std::make_unique<FfDoublingCodec>();
        case LineKind::Raw:
            break;
    }
    return std::make_unique<RawCodec>();
}

}  // namespace doorhost
