#include "host/ledger/ledger.h"

namespace doorhost {

std::string_view RequestKindName(RequestKind kind) {
    switch (kind) {
        case RequestKind::Area:
            return "area";
        case RequestKind::Found:
            return "found";
        case RequestKind::NotFound:
            return "not found";
        case RequestKind::Refused:
            return "refused";
        case RequestKind::OverLimit:
            return "over a limit";
    }
    return "not found";
}

RequestKind KindOfResult(std::string_view result) {
    auto starts = [&](std::string_view prefix) {
        return result.substr(0, prefix.size()) == prefix;
    };
    auto holds = [&](std::string_view part) { return result.find(part) != std::string_view::npos; };
    if (starts("area ") || starts("unknown area"))
        return RequestKind::Area;
    if (starts("refused"))
        return RequestKind::Refused;
    if (starts("not looked up"))
        return holds("over the limit") ? RequestKind::OverLimit : RequestKind::NotFound;
    if (starts("found") || (!result.empty() && result[0] >= '1' && result[0] <= '9' &&
                            (holds(" file, ") || holds(" files, "))))
        return RequestKind::Found;
    if (holds("over the limit") || holds("over your daily limit") || holds("over the time left"))
        return RequestKind::OverLimit;
    if (starts("already requested"))
        return RequestKind::Found;
    return RequestKind::NotFound;
}

}  // namespace doorhost
