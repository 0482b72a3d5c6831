#include "host/config/toml_key_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace doorhost {
namespace {

// The line of the first key deeper than `most` parts: dots in strings and comments are none
// of a key's, a quoted part is one part, and a value's dots end no key.
TEST(TomlKeyDepth, CountsTheDotsOfKeysAlone) {
    struct Case {
        std::string text;
        std::size_t most;
        std::optional<std::size_t> line;
    };
    const Case cases[] = {
        {"a.b.c = 1\n", 3, std::nullopt},
        {"a.b.c = 1\n", 2, 1},
        {"x = 1\n[a . b.c]\n", 2, 2},
        {"[[a.b.c]]\n", 2, 1},
        {"x = { a.b.c = 1 }\n", 2, 1},
        {"\"q.u.o\".b = 1\n", 2, std::nullopt},
        {"'q.u.o'.b.c = 1\n", 2, 1},
        {"x = \"a.b.c.d\"\ny = 'a.b.c.d'\n# a.b.c.d\n", 2, std::nullopt},
        {"x = [1.5, 2.5, 3.5, 4.5]\nd = 1979-05-27T07:32:00.999\n", 2, std::nullopt},
        {"x = \"\\\"a.b.c\"\ny = 'C:\\'\nz.y.x = 1\n", 2, 3},
        {"x = \"\"\"\na.b.c.d\n\"\"\"\ny.z.w = 1\n", 2, 4},
        {"x = \"\"\"a\\\nb.c.d\"\"\"\ne.f.g = 1\n", 2, 3},
        {"x = '''a.b\nc.d.e''''\nf.g.h = 1\n", 2, 3},
        {"x = \"open\na.b.c = 1\n", 2, 2},
        {"x = \"\\", 2, std::nullopt},
        {"x = '''a.b.c", 2, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LineOfDeepKey(c.text, c.most), c.line) << c.text;
}

}  // namespace
}  // namespace doorhost
