// The title box and the menu, as the caller sees them (CP437 box characters, host colour codes).
#include "module/app/main.h"

namespace {

constexpr char FrameColour = 5;
constexpr char TitleColour = 3;
constexpr char KeyColour = 2;
constexpr char DotsColour = 7;
constexpr char TextColour = 6;
constexpr char HeadingColour = 7;
constexpr char RuleColour = 3;
constexpr char PromptColour = 7;

#define FILEREQ_RULE_76                                                                            \
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4" \
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4" \
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4" \
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4"

constexpr char TopEdge[] = " %c\xDA" FILEREQ_RULE_76 "\xBF\n";
constexpr char BottomEdge[] = " %c\xC0" FILEREQ_RULE_76 "\xD9\n";
// The door's name centred in the 76 columns between the bars: 26 blanks, 23 letters, 27 blanks.
constexpr char TitleLine[] =
    " %c\xB3%c                          F I L E   R E Q U E S T                           %c\xB3\n";
#undef FILEREQ_RULE_76

static_assert(sizeof TopEdge - 1 == 1 + 2 + 1 + 76 + 1 + 1);
static_assert(sizeof TitleLine - 1 == 1 + 2 + 1 + 2 + 76 + 2 + 1 + 1);

struct MenuLine {
    const char* format;
    String MenuFiles::*shownIf;  // null: always shown
};

const MenuLine MenuLines[] = {
    {"                      %cA %c...: %cDownload ALLFILES list\n", &MenuFiles::allFiles},
    {"                      %cN %c...: %cDownload NEWFILES list\n", &MenuFiles::newFiles},
    {"                      %cE %c...: %cDownload REQUEST example file\n", &MenuFiles::example},
    {"                      %cU %c...: %cUpload your request file\n", nullptr},
    {"                      %cD %c...: %cDownload the requested files\n", nullptr},
};

}  // namespace

void ShowTitleBox() {
    HostPrintf("\f");
    HostPrintf("\n\n");
    HostPrintf(TopEdge, FrameColour);
    HostPrintf(TitleLine, FrameColour, TitleColour, FrameColour);
    HostPrintf(BottomEdge, FrameColour);
    HostPrintf("\n\n");
}

void ShowMenu() {
    HostPrintf("                                    %cM E N U\n", HeadingColour);
    HostPrintf("                                    %c\xC4\xC4\xC4\xC4\xC4\xC4\xC4\n", RuleColour);
    HostPrintf("\n");
    for (const MenuLine& line : MenuLines) {
        if (line.shownIf != nullptr &&
            (TheMenuFiles == nullptr || (TheMenuFiles->*line.shownIf).length() == 0))
            continue;
        HostPrintf(line.format, KeyColour, DotsColour, TextColour);
    }
    HostPrintf("\n");
    HostPrintf("                      %cQ %c...: %cQuit\n", KeyColour, DotsColour, TextColour);
    HostPrintf("\n");
    HostPrintf("                      %cSelect: ", PromptColour);
}
