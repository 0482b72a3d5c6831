/*
 * Defines the two character sets as C strings and counts a text's colour codes by looking up each
 * character in turn through the host.
 */
#include "module/strings/char_sets.h"

#include "module/runtime/host_services.h"

const char WhitespaceSet[] = " \n\t";
const char ColourCodeSet[] = "\x01\x02\x03\x04\x05\x06\x07\x11\x12\x13\x14\x15\x16\x17";

std::uint16_t CountColourCodes(const char* source) {
    std::uint16_t count = 0;
    for (const char* p = source; *p != '\0'; ++p) {
        // strchr would also find the set's terminator.
        if (HostStrchr(ColourCodeSet, HostChar(*p)) != nullptr)
            ++count;
    }
    return count;
}
