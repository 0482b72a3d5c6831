#include "module/app/main.h"

#include "module/app/request.h"
#include "module/runtime/entries.h"

MenuFiles* TheMenuFiles = nullptr;

namespace {

constexpr char Escape = 0x1B;

// The files the command line names: the option letter chooses the field, and the same letter
// is the menu key that downloads it.
struct ConfiguredFile {
    char letter;
    String MenuFiles::*field;
};

constexpr ConfiguredFile ConfiguredFiles[] = {
    {'A', &MenuFiles::allFiles},
    {'N', &MenuFiles::newFiles},
    {'E', &MenuFiles::example},
};

struct MenuAction {
    char key;
    void (*run)();
};

// T and keys not listed only draw the screen again.
constexpr MenuAction MenuActions[] = {
    {'U', UploadRequest},
    {'D', DownloadRequestedFiles},
};

void ReadCommandLine(std::int16_t argc, char** argv, String& menuKeys) {
    if (argc <= 1)
        return;
    for (std::int16_t i = 0; i < argc; ++i) {
        char* argument = argv[i];
        // Without a second character there is no option letter to read or overwrite.
        if (HostStrlen(argument) < 2)
            continue;
        HostStrupr(argument);
        char letter = argument[1];
        argument[1] = 'F';
        for (const ConfiguredFile& file : ConfiguredFiles) {
            if (file.letter != letter)
                continue;
            String& field = TheMenuFiles->*file.field;
            field = argument;
            // A key whose file could not be kept would download nothing.
            if (field.length() != 0)
                menuKeys += letter;
        }
    }
}

void RunMenu(const String& menuKeys) {
    for (;;) {
        ShowTitleBox();
        ShowMenu();
        char key = static_cast<char>(HostWaitKeys(menuKeys.text));
        if (key == Escape || key == 'Q')
            return;
        for (const ConfiguredFile& file : ConfiguredFiles) {
            if (file.letter == key)
                HostMenuFunction(HostMenuDownload, (TheMenuFiles->*file.field).text);
        }
        for (const MenuAction& action : MenuActions) {
            if (action.key == key)
                action.run();
        }
    }
}

}  // namespace

void DownloadRequestedFiles() {
    String& requestList = TheMenuFiles->requestList;
    if (requestList.length() == 0)
        return;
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

    // Without its keys the menu could wait for nothing but a hang-up; without the record it has
    // nowhere to keep the command line.
    TheMenuFiles =
        menuKeys->length() == 0 ? nullptr : static_cast<MenuFiles*>(HostMalloc(sizeof(MenuFiles)));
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
