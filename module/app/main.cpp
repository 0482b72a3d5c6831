#include "module/app/main.h"

#include "module/app/request.h"
#include "module/runtime/entries.h"

MenuFiles* TheMenuFiles = nullptr;

namespace {

constexpr char Escape = 0x1B;

void DownloadAllFiles() { HostMenuFunction(HostMenuDownload, TheMenuFiles->allFiles.text); }
void DownloadNewFiles() { HostMenuFunction(HostMenuDownload, TheMenuFiles->newFiles.text); }
void DownloadExample() { HostMenuFunction(HostMenuDownload, TheMenuFiles->example.text); }

struct MenuAction {
    char key;
    void (*run)();
};

// T and keys not listed only draw the screen again.
constexpr MenuAction MenuActions[] = {
    {'A', DownloadAllFiles}, {'N', DownloadNewFiles},       {'E', DownloadExample},
    {'U', UploadRequest},    {'D', DownloadRequestedFiles},
};

// The option letter of an argument chooses the field it sets and the key it adds to the menu.
struct CommandLineOption {
    char letter;
    String MenuFiles::*field;
};

constexpr CommandLineOption CommandLineOptions[] = {
    {'A', &MenuFiles::allFiles},
    {'N', &MenuFiles::newFiles},
    {'E', &MenuFiles::example},
};

void ReadCommandLine(std::int16_t argc, char** argv, String& menuKeys) {
    if (argc <= 1) return;
    for (std::int16_t i = 0; i < argc; ++i) {
        char* argument = argv[i];
        // Without a second character there is no option letter to read or overwrite.
        if (HostStrlen(argument) < 2) continue;
        HostStrupr(argument);
        char letter = argument[1];
        argument[1] = 'F';
        for (const CommandLineOption& option : CommandLineOptions) {
            if (option.letter != letter) continue;
            TheMenuFiles->*option.field = argument;
            menuKeys += letter;
        }
    }
}

void RunMenu(const String& menuKeys) {
    for (;;) {
        ShowTitleBox();
        ShowMenu();
        char key = static_cast<char>(HostWaitKeys(menuKeys.text));
        if (key == Escape || key == 'Q') return;
        for (const MenuAction& action : MenuActions) {
            if (action.key == key) action.run();
        }
    }
}

}  // namespace

void DownloadRequestedFiles() {
    String& requestList = TheMenuFiles->requestList;
    if (requestList.length() == 0) return;
    HostMenuFunction(HostMenuDownload, HostFormat("/F=@%s", requestList.text));
    HostUnlink(requestList.text);
    requestList = "";
}

namespace filereq {

int main(std::int16_t argc, char** argv) {
    // Everything main owns lives in storage it destroys by hand before ReturnToHost, which
    // abandons this frame without running destructors.
    alignas(String) unsigned char menuKeysStorage[sizeof(String)];
    String* menuKeys = new (menuKeysStorage) String("\x1bUDQT");

    TheMenuFiles = static_cast<MenuFiles*>(HostMalloc(sizeof(MenuFiles)));
    if (TheMenuFiles == nullptr) {
        menuKeys->~String();
        ReturnToHost();
    }
    new (&TheMenuFiles->allFiles) String();
    new (&TheMenuFiles->newFiles) String();
    new (&TheMenuFiles->example) String();
    new (&TheMenuFiles->requestList) String();

    ReadCommandLine(argc, argv, *menuKeys);
    RunMenu(*menuKeys);

    TheMenuFiles->requestList.~String();
    TheMenuFiles->example.~String();
    TheMenuFiles->newFiles.~String();
    TheMenuFiles->allFiles.~String();
    HostFree(TheMenuFiles);
    TheMenuFiles = nullptr;
    menuKeys->~String();
    ReturnToHost();
}

}  // namespace filereq
