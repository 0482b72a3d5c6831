// The host's model of the caller's screen, kept by libvterm from the UTF-8 form of the output.
// Service 52 answers the cursor from it; tests read whole screens from it.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace doorhost {

class ScreenModel {
  public:
    ScreenModel(int rows, int columns);
    ~ScreenModel();
    ScreenModel(const ScreenModel&) = delete;
    ScreenModel& operator=(const ScreenModel&) = delete;

    void write(std::string_view utf8);
    // The caller's window changed: what is on the screen stays where it fits.
    void resize(int rows, int columns);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int cursorRow() const;     // from 0
    int cursorColumn() const;  // from 0
    // One row in UTF-8, trailing blanks removed; rows count from 0.
    std::string row(int index) const;
    // Every row, each ended by a line feed, trailing empty rows removed.
    std::string text() const;

  private:
    int rows_;
    int columns_;
    VTerm* vterm_;
    VTermScreen* screen_;
};

}  // namespace doorhost
