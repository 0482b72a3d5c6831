// A choice among a table of kinds (connections, transfers): one row of the table, or none,
// when the run chooses. The command line, the configuration and the run read the same table.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace doorhost {

template <typename Row>
class KindOf {
  public:
    constexpr KindOf() = default;
    constexpr explicit KindOf(const Row* row) : row_(row) {}

    explicit operator bool() const { return row_ != nullptr; }
    const Row& operator*() const { return *row_; }
    const Row* operator->() const { return row_; }
    // Empty for none.
    std::string_view name() const { return row_ != nullptr ? row_->name : std::string_view(); }

    friend bool operator==(KindOf a, KindOf b) { return a.row_ == b.row_; }
    friend bool operator==(KindOf a, std::string_view name) { return a.name() == name; }
    friend std::ostream& operator<<(std::ostream& out, KindOf kind) {
        return out << (kind ? kind.name() : std::string_view("(none)"));
    }

  private:
    const Row* row_ = nullptr;
};

// The row named `name`, or none.
template <typename Row>
const Row* FindRow(std::span<const Row> rows, std::string_view name) {
    for (const Row& row : rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

template <typename Row>
std::vector<std::string> RowNames(std::span<const Row> rows) {
    std::vector<std::string> names;
    for (const Row& row : rows) names.emplace_back(row.name);
    return names;
}

// "a (what a is), b (...) or c (...)", for an option's help.
template <typename Row>
std::string RowsHelp(std::span<const Row> rows) {
    std::string help;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            help += i + 1 == rows.size() ? " or " : ", ";
        help += std::string(rows[i].name) + " (" + std::string(rows[i].help) + ")";
    }
    return help;
}

}  // namespace doorhost
