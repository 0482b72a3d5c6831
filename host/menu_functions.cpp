#include "host/menu_functions.h"

#include <cctype>
#include <system_error>

namespace doorhost {
namespace fs = std::filesystem;

std::string MenuParameters::value(char letter) const {
    auto found = values.find(letter);
    return found == values.end() ? std::string() : found->second;
}

MenuParameters ParseMenuParameters(std::string_view text) {
    MenuParameters parsed;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i + 1 >= text.size() || text[i] != '/') {
            // A word without its slash: skip it.
            while (i < text.size() && text[i] != ' ') ++i;
            continue;
        }
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
        i += 2;
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            std::size_t end = text.find(" /", i);
            if (end == std::string_view::npos)
                end = text.size();
            value = std::string(text.substr(i, end - i));
            while (!value.empty() && value.back() == ' ') value.pop_back();
            i = end;
        } else {
            while (i < text.size() && text[i] != ' ') ++i;
        }
        parsed.values[letter] = value;
    }
    return parsed;
}

MenuFunctions::MenuFunctions(const DosPathResolver& paths, Transfer& transfer,
                             TransferChannel& channel, std::function<void()> afterwards)
    : paths_(paths), transfer_(transfer), channel_(channel), afterwards_(std::move(afterwards)) {}

void MenuFunctions::run(std::int16_t function, std::string_view parameters) {
    channel_.note("menu function " + std::to_string(function) + " \"" + std::string(parameters) +
                  "\"");
    MenuParameters parsed = ParseMenuParameters(parameters);
    if (function == 32) {
        download(parsed);
    } else if (function == 33) {
        refuse("\nUploading is not available on this system yet.\n",
               "upload refused: not available yet");
    } else {
        refuse("\nThis function is not available on this system.\n",
               "menu function " + std::to_string(function) + " refused: not provided");
    }
}

void MenuFunctions::download(const MenuParameters& parameters) {
    std::string file = parameters.value('F');
    if (file.empty()) {
        refuse("\nThere is no file to download.\n", "download refused: no /F= parameter");
        return;
    }
    if (file[0] == '@') {
        refuse("\nDownloading the files of a list is not available on this system yet.\n",
               "download of the list " + file.substr(1) + " refused: not available yet");
        return;
    }
    std::string why;
    std::optional<fs::path> path = paths_.resolve(file, why);
    std::error_code ec;
    if (path && !fs::is_regular_file(*path, ec)) {
        why = "not a regular file";
        path.reset();
    }
    if (!path) {
        std::string shown = file.substr(
            file.find_last_of("\\/:") == std::string::npos ? 0 : file.find_last_of("\\/:") + 1);
        refuse("\nSorry, " + shown + " is not available.\n",
               "download of " + file + " refused: " + why);
        return;
    }
    OutgoingFile outgoing{*path, path->filename().string(), fs::file_size(*path, ec)};
    transfer_.send({outgoing}, channel_);
    if (afterwards_)
        afterwards_();
}

void MenuFunctions::refuse(const std::string& toCaller, const std::string& toLog) {
    channel_.show(toCaller);
    channel_.note(toLog);
    if (afterwards_)
        afterwards_();
}

}  // namespace doorhost
