#include "tests/screen.h"

#include <iconv.h>

#include <stdexcept>

extern "C" {
#include <vterm.h>
}

namespace testhost {

Screen::Screen(int rows, int columns)
    : rows_(rows), columns_(columns), vterm_(vterm_new(rows, columns)) {
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(vterm_); }

void Screen::write(std::string_view bytes) { vterm_input_write(vterm_, bytes.data(), bytes.size()); }

std::string Screen::row(int index) const {
    std::string line;
    for (int column = 0; column < columns_; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{index, column}, &cell);
        uint32_t c = cell.chars[0] == 0 ? ' ' : cell.chars[0];
        if (c < 0x80) {
            line += static_cast<char>(c);
        } else if (c < 0x800) {
            line += static_cast<char>(0xC0 | (c >> 6));
            line += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            line += static_cast<char>(0xE0 | (c >> 12));
            line += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            line += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string Screen::text() const {
    std::string all;
    for (int r = 0; r < rows_; ++r) {
        all += row(r);
        all += '\n';
    }
    while (all.size() >= 2 && all[all.size() - 1] == '\n' && all[all.size() - 2] == '\n')
        all.pop_back();
    return all;
}

int Screen::cursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return pos.row;
}

int Screen::cursorColumn() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return pos.col;
}

std::string Cp437ToUtf8(std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: no CP437");
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

std::string ToTerminalBytes(std::string_view doorOutput) {
    std::string plain;
    for (size_t i = 0; i < doorOutput.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(doorOutput[i]);
        if ((c >= 0x01 && c <= 0x07) || (c >= 0x11 && c <= 0x17)) continue;
        if (c == '\f') {
            plain += "\x1b[2J\x1b[H";
        } else if (c == '\n') {
            plain += "\r\n";
        } else if (c == 0x1B && doorOutput.substr(i, 3) == "\x1b[s") {
            plain += "\x1b" "7";
            i += 2;
        } else if (c == 0x1B && doorOutput.substr(i, 3) == "\x1b[u") {
            plain += "\x1b" "8";
            i += 2;
        } else {
            plain += static_cast<char>(c);
        }
    }
    return Cp437ToUtf8(plain);
}

}  // namespace testhost
