// What the door's text becomes on its way to the caller (service 27), and the same text in the
// UTF-8 form that the host's model of the caller's screen reads.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace doorhost {

enum class Charset { Cp437, Utf8 };

struct CallerTerminal {
    bool ansi = true;  // colour codes become SGR; false: they are dropped
    Charset charset = Charset::Cp437;
};

class OutputPipeline {
  public:
    // Throws std::runtime_error when iconv has no CP437 or cannot open its converter (the line
    // says which, with errno's words).
    explicit OutputPipeline(CallerTerminal terminal);

    struct Translated {
        std::string toCaller;
        std::string toModel;
    };
    // Colour codes to the palette's SGR (ANSI) or nothing (plain); a form feed clears the screen
    // (ESC[2J ESC[H; a plain caller gets the form feed itself); LF goes out as CR LF; CP437 to
    // UTF-8 for a UTF-8 caller. The model always reads UTF-8, with ESC[s and ESC[u as ESC 7/8.
    Translated translate(std::string_view doorText);
    // The same, appended to the two: a door that prints a line at a time makes no strings.
    void translate(std::string_view doorText, std::string& caller, std::string& model);

    CallerTerminal terminal() const { return terminal_; }
    // Once the caller's charset is found out, before the door's first byte.
    void setCharset(Charset charset) { terminal_.charset = charset; }

  private:
    CallerTerminal terminal_;
    const std::array<std::string, 128>* upperHalf_;  // UTF-8 of CP437 0x80..0xFF
    std::string modelCarry_;                         // a cursor sequence cut at the end of a call
};

// CP437 to UTF-8 with iconv, every byte taken on its own (controls stay controls).
std::string Cp437ToUtf8(std::string_view bytes);

// For tests: the next opening of the converter fails with errno `error`, as if the table of
// CP437's upper half were not built yet.
void FailNextConverterOpen(int error);

}  // namespace doorhost
