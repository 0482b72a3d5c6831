#include "host/request/archive_library.h"

#include <gtest/gtest.h>

namespace doorhost::testing {
namespace {

TEST(ArchiveLibrary, WhatCannotBeLoadedSaysWhyOnOneLine) {
    struct Case {
        const char* name;
        std::string why;
    };
    const Case cases[] = {
        {"libarchive.so.0-not-there",
         "libarchive.so.0-not-there: cannot open shared object file: No such file or directory"},
        {"libc.so.6", "libc.so.6: no archive_read_new in it"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(LoadArchiveLibrary(c.name, why)) << c.name;
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
}  // namespace doorhost::testing
