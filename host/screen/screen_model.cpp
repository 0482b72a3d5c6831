#include "host/screen/screen_model.h"

#include <algorithm>
#include <cstdint>
#include <new>

extern "C" {
#include <vterm.h>
}

namespace doorhost {
namespace {

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

ScreenModel::ScreenModel(int rows, int columns)
    : rows_(rows), columns_(columns), vterm_(vterm_new(rows, columns)) {
    if (vterm_ == nullptr)
        throw std::bad_alloc();
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
}

ScreenModel::~ScreenModel() {
    vterm_free(vterm_);
}

void ScreenModel::write(std::string_view utf8) {
    // libvterm decodes a run of text into an array on the stack, four bytes for each byte it
    // was given: an upload's burst fed whole grew the stack by megabytes, and kept them.
    // A piece ends between two characters: a character cut in two would be read as two
    // replacement characters.
    constexpr std::size_t Piece = 4096;
    while (!utf8.empty()) {
        std::size_t size = std::min(Piece, utf8.size());
        while (size < utf8.size() && size > Piece - 4 && Continuation(utf8[size])) --size;
        std::string_view piece = utf8.substr(0, size);
        vterm_input_write(vterm_, piece.data(), piece.size());
        utf8.remove_prefix(piece.size());
        // Answers the terminal would send back (to a status request) have nowhere to go.
        char discard[256];
        while (vterm_output_get_buffer_current(vterm_) > 0)
            vterm_output_read(vterm_, discard, sizeof discard);
    }
}

void ScreenModel::resize(int rows, int columns) {
    vterm_set_size(vterm_, rows, columns);
    rows_ = rows;
    columns_ = columns;
}

int ScreenModel::cursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return pos.row;
}

int ScreenModel::cursorColumn() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return pos.col;
}

std::string ScreenModel::row(int index) const {
    std::string line;
    for (int column = 0; column < columns_; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{index, column}, &cell);
        AppendUtf8(line, cell.chars[0] == 0 ? ' ' : cell.chars[0]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string ScreenModel::text() const {
    std::string all;
    for (int r = 0; r < rows_; ++r) {
        all += row(r);
        all += '\n';
    }
    while (all.size() >= 2 && all[all.size() - 1] == '\n' && all[all.size() - 2] == '\n')
        all.pop_back();
    return all;
}

}  // namespace doorhost
