// Arbitrary SRIFs: one MailerFileError, on one line, whose line is in the file; or a SRIF with
// its required keywords, a request and a response list that differ, and addresses that read
// back as themselves.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/mailers/srif_file.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& about) {
    std::fprintf(stderr, "srif: %s: %.200s\n", what, about.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    doorhost::SrifFile srif;
    try {
        srif = doorhost::ParseSrif(text);
    } catch (const doorhost::MailerFileError& e) {
        std::string what = e.what();
        if (e.line() > lines)
            Fail("an error past the last line", std::to_string(e.line()));
        if (what.empty() || what.find('\n') != std::string::npos)
            Fail("an error of no line or more than one", what);
        return 0;
    }
    if (srif.akas.empty())
        Fail("no address", "");
    if (srif.requestList.empty() || srif.responseList.empty() ||
        srif.requestList == srif.responseList)
        Fail("the lists", srif.requestList.string() + " " + srif.responseList.string());
    for (const doorhost::FtnAddress& aka : srif.akas) {
        std::optional<doorhost::FtnAddress> again = doorhost::ParseFtnAddress(aka.text());
        if (!again || again->text() != aka.text())
            Fail("an address that does not read back", aka.text());
    }
    return 0;
}
