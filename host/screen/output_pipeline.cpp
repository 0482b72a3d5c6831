#include "host/screen/output_pipeline.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "host/screen/palette.h"

namespace doorhost {
namespace {

constexpr std::string_view ClearScreen = "\x1b[2J\x1b[H";

int failNextOpen = 0;

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// EINVAL alone means the conversion is unknown; memory or descriptors running out must not pass
// for a system without CP437.
[[noreturn]] void ThrowOpenError(int error) {
    if (error == EINVAL)
        throw std::runtime_error("iconv cannot convert CP437 to UTF-8");
    throw std::runtime_error(std::string("iconv cannot open its CP437 to UTF-8 converter: ") +
                             std::strerror(error));
}

std::array<std::string, 128> BuildUpperHalf() {
    iconv_t raw = iconv_open("UTF-8", "CP437");
    if (raw == reinterpret_cast<iconv_t>(-1))
        ThrowOpenError(errno);
    std::unique_ptr<void, IconvCloser> cd(raw);
    std::array<std::string, 128> table;
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in = static_cast<char>(b);
        char out[8];
        char* inPtr = &in;
        char* outPtr = out;
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        if (iconv(raw, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
            table[b - 0x80].assign(1, '?');
        else
            table[b - 0x80].assign(out, sizeof out - outLeft);
    }
    return table;
}

// Built once: the test host makes a pipeline for every session it runs.
const std::array<std::string, 128>& UpperHalf() {
    if (failNextOpen != 0)
        ThrowOpenError(std::exchange(failNextOpen, 0));
    static const std::array<std::string, 128> table = BuildUpperHalf();
    return table;
}

}  // namespace

OutputPipeline::OutputPipeline(CallerTerminal terminal)
    : terminal_(terminal), upperHalf_(&UpperHalf()) {}

OutputPipeline::Translated OutputPipeline::translate(std::string_view doorText) {
    Translated out;
    translate(doorText, out.toCaller, out.toModel);
    return out;
}

void OutputPipeline::translate(std::string_view doorText, std::string& caller, std::string& model) {
    caller.reserve(caller.size() + doorText.size() + 16);
    model.reserve(model.size() + doorText.size() + 16);
    // Joined only when a sequence was cut last time: most texts are read where they are.
    std::string joined;
    std::string_view text = doorText;
    std::size_t carried = modelCarry_.size();  // already sent to the caller last time
    if (carried > 0) {
        joined = std::exchange(modelCarry_, {});
        joined.append(doorText);
        text = joined;
    }
    bool utf8 = terminal_.charset == Charset::Utf8;

    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool toCaller = i >= carried;
        if (toCaller && c >= 0x20 && c < 0x80) {
            // Printable ASCII, most of any text, is the same for both: a run at a time.
            std::size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
                   static_cast<unsigned char>(text[end]) < 0x80)
                ++end;
            caller.append(text.substr(i, end - i));
            model.append(text.substr(i, end - i));
            i = end - 1;
            continue;
        }
        if (IsColourCode(c)) {
            if (terminal_.ansi) {
                if (toCaller)
                    caller += ColourSgr(c);
                model += ColourSgr(c);
            }
        } else if (c == '\f') {
            if (toCaller)
                caller += terminal_.ansi ? ClearScreen : "\f";
            model += ClearScreen;
        } else if (c == '\n') {
            if (toCaller)
                caller += "\r\n";
            model += "\r\n";
        } else if (c == 0x1B) {
            std::string_view rest = text.substr(i);
            if (rest.size() < 3 && std::string_view("\x1b[").starts_with(rest)) {
                // Cut between two calls: the caller has it, the model waits for the rest.
                for (std::size_t k = i; k < text.size(); ++k)
                    if (k >= carried)
                        caller += text[k];
                modelCarry_ = std::string(rest);
                break;
            }
            if (toCaller)
                caller += '\x1b';
            if (rest.starts_with("\x1b[s") || rest.starts_with("\x1b[u")) {
                model += rest[2] == 's' ? "\x1b"
                                          "7"
                                        : "\x1b"
                                          "8";
                for (std::size_t k = i + 1; k <= i + 2; ++k)
                    if (k >= carried)
                        caller += text[k];
                i += 2;
            } else {
                model += '\x1b';
            }
        } else if (c >= 0x80) {
            const std::string& glyph = (*upperHalf_)[c - 0x80];
            if (toCaller) {
                if (utf8)
                    caller += glyph;
                else
                    caller += static_cast<char>(c);
            }
            model += glyph;
        } else {
            if (toCaller)
                caller += static_cast<char>(c);
            model += static_cast<char>(c);
        }
    }
}

void FailNextConverterOpen(int error) {
    failNextOpen = error;
}

std::string Cp437ToUtf8(std::string_view bytes) {
    const std::array<std::string, 128>& table = UpperHalf();
    std::string out;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80)
            out += table[c - 0x80];
        else
            out += ch;
    }
    return out;
}

}  // namespace doorhost
