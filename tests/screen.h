// The caller's screen as libvterm sees it, for comparing whole screens in tests.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace testhost {

class Screen {
public:
    explicit Screen(int rows = 25, int columns = 80);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Bytes as a terminal receives them: UTF-8 text and escape sequences.
    void write(std::string_view bytes);

    // One row, trailing blanks removed; rows count from 0.
    std::string row(int index) const;
    // Every row joined with line feeds, trailing blank rows removed.
    std::string text() const;
    int cursorRow() const;     // from 0
    int cursorColumn() const;  // from 0
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    int rows_;
    int columns_;
    VTerm* vterm_;
    VTermScreen* screen_;
};

// The door's output as a terminal of a plain caller receives it: colour codes dropped, a form
// feed clears the screen, a line feed goes out as CR LF, CP437 becomes UTF-8, and the cursor
// save and restore sequences take the forms libvterm knows.
std::string ToTerminalBytes(std::string_view doorOutput);

// CP437 bytes to UTF-8, every byte taken as a character (also 0x01..0x1F).
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace testhost
