// Names parameterised test cases after their titles.
#pragma once

#include <cctype>
#include <ostream>
#include <string>

namespace testhost {

inline std::string CaseName(std::string title) {
    for (char& ch : title)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return title;
}

// Prints a case as its title in test names and failure messages.
#define FILEREQ_PRINTS_AS_TITLE(Case)                      \
    friend void PrintTo(const Case& c, std::ostream* os) { \
        *os << c.title;                                    \
    }

// For INSTANTIATE_TEST_SUITE_P over cases that have a `title`.
struct ByTitle {
    template <typename Info>
    std::string operator()(const Info& param) const {
        return CaseName(param.param.title);
    }
};

}  // namespace testhost
