#include "module/app/request.h"

#include "module/app/main.h"
#include "module/files/file.h"
#include "module/terminal/prompts.h"

namespace {

// Longest name a plain request line may carry, without its line feed.
constexpr std::uint16_t MaxNameLength = 255;
// How much of a refused line longer than any name the caller is shown.
constexpr std::uint16_t ShownLengthOfLongLine = 70;

std::uint16_t NameLength(const String& line) {
    std::uint16_t n = line.length();
    return static_cast<std::uint16_t>(n > 0 && line.text[n - 1] == '\n' ? n - 1 : n);
}

// A plain line is one file name: no drive, no directory, not too long.
bool IsAcceptableName(const String& line) {
    return NameLength(line) <= MaxNameLength && line.find("\\", 0) == -1 &&
           line.find(":", 0) == -1 && line.find("/", 0) == -1;
}

// The title box goes before the first report of a request, once.
void BeginReport(bool& anyReported) {
    if (!anyReported)
        ShowTitleBox();
    anyReported = true;
}

void ShowRefused(const String& line, bool& anyReported) {
    BeginReport(anyReported);
    if (NameLength(line) <= MaxNameLength) {
        HostPrintf("%c   Not allowed: %c%s\n", 1, 6, line.text);
        return;
    }
    // Thousands of characters would only scroll the caller's screen away.
    HostPrintf("%c   Not allowed: %c%.*s...\n\n", 1, 6, static_cast<int>(ShownLengthOfLongLine),
               line.text);
}

}  // namespace

void UploadRequest() {
    // One log per node: two nodes uploading at once must not share it.
    String logPath(HostVariables.SystemPath, HostFormat("FileLog.%03d", HostVariables.NodeNumber),
                   nullptr);
    HostUnlink(logPath.text);
    String parameter(
        HostFormat("/D /F=FileReq.%03d /L=%s", HostVariables.NodeNumber, logPath.text));
    HostMenuFunction(HostMenuUpload, parameter.text);

    File log;
    if (log.open(logPath.text, FileText, 4096)) {
        String line = log.readLine();
        line.remove(0, 4);
        std::int16_t blank = line.find(" ", 0);
        if (blank != -1)
            line.remove(blank, 0);
        FilterRequestFile(line.text);
    }
    log.close();
}

void FilterRequestFile(const char* path) {
    String listPath(HostVariables.SystemPath, HostFormat("reqlist.%03d", HostVariables.NodeNumber),
                    nullptr);
    File input;
    File output;
    if (!input.open(path, FileText, 0))
        return;
    if (!output.open(listPath.text, FileText | FileCreate | FileWriteOnly, 0))
        return;

    bool anyRejected = false;
    bool complete = true;
    while (!input.eof) {
        String line = input.readLine();
        if (input.lastError != 0) {
            complete = false;  // a read error would otherwise give empty lines for ever
            break;
        }
        if (line.length() == 0)
            continue;
        bool wasCut = input.lineTruncated != 0;
        // A line cut at the limit is refused whole, area lines too: no part of it is sent.
        if (!wasCut && (line.text[0] == '[' || IsAcceptableName(line))) {
            output << line.text;
            if (output.lastError != 0) {
                complete = false;  // the disk is full: the next write would clear the error
                break;
            }
        } else {
            ShowRefused(line, anyRejected);
        }
    }
    input.close();
    // A list that did not reach the disk whole is never sent.
    output.flush();
    if (output.lastError != 0)
        complete = false;
    output.close();

    if (complete) {
        TheMenuFiles->requestList = listPath;
    } else {
        // Nothing half-written is ever sent; the caller uploads again.
        HostUnlink(listPath.text);
        TheMenuFiles->requestList = "";
        BeginReport(anyRejected);
        HostPrintf(
            "%c   Your request could not be read or stored completely.\n"
            "   Please upload it again.\n",
            1);
    }
    HostUnlink(path);
    if (anyRejected) {
        HostPrintf("\n\n");
        pressEnter(-1);
    }
}
