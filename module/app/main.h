// The door's application entry: the command line, the title box and menu, and the downloads.
#pragma once

#include <cstdint>

#include "module/strings/string.h"

// The three download parameters from the command line and the node's request list.
struct MenuFiles {
    String allFiles;     // A: "/F=" and the path of the list of all files
    String newFiles;     // N: the same for the list of new files
    String example;      // E: the same for the example request
    String requestList;  // D: the filtered request list, empty until a request was uploaded
};

// Set once by main; null when the host heap could not hold the record.
extern MenuFiles* TheMenuFiles;

void ShowTitleBox();
void ShowMenu();
void DownloadRequestedFiles();

namespace filereq {
// Called by ModuleMain; ends with ReturnToHost.
int main(std::int16_t argc, char** argv);
}  // namespace filereq
