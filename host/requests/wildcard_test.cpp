#include "host/requests/wildcard.h"

#include <gtest/gtest.h>

namespace doorhost {
namespace {

TEST(Wildcard, Matches) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"readme.txt", "README.TXT", true}, {"*.zip", "doom.ZIP", true},
        {"*.zip", "doom.zip.txt", false},   {"d??m.*", "DOOM.ZIP", true},
        {"d?m.*", "DOOM.ZIP", false},       {"*", "", true},
        {"?", "", false},                   {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},         {"**x", "abx", true},
        {"", "", true},                     {"", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(Wildcard, StaysLinearOnHostilePatterns) {
    std::string name(5000, 'a');
    std::string pattern;
    for (int i = 0; i < 200; ++i) pattern += "*a";
    pattern += "b";
    EXPECT_FALSE(WildcardMatch(pattern, name));
}

}  // namespace
}  // namespace doorhost
