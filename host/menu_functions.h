// The host's menu functions that the door starts through service 131: 32 downloads ("/F=path";
// "/F=@list" sends the files a request list names), 33 uploads ("/D /F=name /L=log").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "host/dos_path.h"
#include "host/transfer.h"

namespace doorhost {

// "/D /F=C:\LISTS\ALL.TXT /L=x": each word that starts with a slash is a letter, optionally
// with "=" and a value that runs up to the next " /" (so a value may hold blanks).
struct MenuParameters {
    std::map<char, std::string> values;  // upper-case letter to value; "" for a bare /D
    bool has(char letter) const { return values.count(letter) != 0; }
    std::string value(char letter) const;
};
MenuParameters ParseMenuParameters(std::string_view text);

class MenuFunctions {
  public:
    // `afterwards` runs once a function has shown its result, so the caller can read it
    // before the door draws its screen again.
    MenuFunctions(const DosPathResolver& paths, Transfer& transfer, TransferChannel& channel,
                  std::function<void()> afterwards);

    void run(std::int16_t function, std::string_view parameters);

  private:
    void download(const MenuParameters& parameters);
    void refuse(const std::string& toCaller, const std::string& toLog);

    const DosPathResolver& paths_;
    Transfer& transfer_;
    TransferChannel& channel_;
    std::function<void()> afterwards_;
};

}  // namespace doorhost
