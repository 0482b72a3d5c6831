// The door's title box and menu as the caller's screen shows them, for tests that compare whole
// screens: the door's own and doorhost's end-to-end ones.
#pragma once

#include <string>

namespace testhost {

// Rows 0 to 6 of every screen the door draws from the top.
inline const std::string TitleBoxScreen =
    "\n"
    "\n"
    " ┌────────────────────────────────────────────────────────────────────────────┐\n"
    " │                          F I L E   R E Q U E S T                           │\n"
    " └────────────────────────────────────────────────────────────────────────────┘\n"
    "\n"
    "\n";

// The title box and the menu with the lines of the files the command line named.
inline std::string MenuScreen(bool allFiles, bool newFiles, bool example) {
    auto line = [](const char* text) { return std::string(22, ' ') + text + "\n"; };
    std::string screen =
        TitleBoxScreen + std::string(36, ' ') + "M E N U\n" + std::string(36, ' ') + "───────\n\n";
    if (allFiles)
        screen += line("A ...: Download ALLFILES list");
    if (newFiles)
        screen += line("N ...: Download NEWFILES list");
    if (example)
        screen += line("E ...: Download REQUEST example file");
    return screen + line("U ...: Upload your request file") +
           line("D ...: Download the requested files") + "\n" + line("Q ...: Quit") + "\n" +
           line("Select:");
}

}  // namespace testhost
