// The host's "-- More --", where a screen of output is full: the caller's key at it says how the
// rest goes, as BBS pagers ask.
#pragma once

#include <string>
#include <string_view>

namespace doorhost {

// One short line, within the narrowest screen (40 columns) with the cursor after it.
inline constexpr std::string_view MorePrompt = "-- More -- (C)ontinue (N)onstop (Q)uit";

enum class MoreChoice {
    Continue,  // the next screen
    NonStop,   // no more pauses for the rest of this output
    Quit,      // the rest of this output is not shown; what runs goes on
};

// N and Q (either case) choose; any other key continues.
constexpr MoreChoice MoreChoiceOf(char key) {
    return key == 'N' || key == 'n'   ? MoreChoice::NonStop
           : key == 'Q' || key == 'q' ? MoreChoice::Quit
                                      : MoreChoice::Continue;
}

// Takes the prompt off the line again.
inline std::string MoreErased() {
    return "\r" + std::string(MorePrompt.size(), ' ') + "\r";
}

}  // namespace doorhost
