#include "host/request/file_areas.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> MatchedNames(const AreaMatch& match) {
    std::vector<std::string> names;
    for (const AreaFile& file : match.files) names.push_back(file.name);
    return names;
}

// The hash and the prefix search find what a scan of every name would, in the same order:
// names that fold alike, names that share a prefix, patterns whose prefix ends mid-name.
TEST(AreaListings, AnIndexedLookupFindsWhatAScanWould) {
    TempDir temp;
    const std::vector<std::string> names = {"A.TXT",        "a.txt", "ab.txt",       "AB.ZIP",
                                            "b.txt",        "Ba",    "nodelist.358", "NODELIST.001",
                                            "nodediff.a12", "z",     "[x].txt"};
    for (const std::string& name : names) std::ofstream(temp.path() / name) << name;
    FileAreas areas({{"ALL", temp.path(), ""}});
    const char* patterns[] = {"a.txt", "A.TXT", "AB*",   "a?.*",         "*.TXT",  "*",
                              "b",     "BA",    "NODE*", "nodelist.???", "n*.a12", "?",
                              "[X]*",  "zz*",   "",      "a.tx"};
    for (const char* pattern : patterns) {
        std::vector<std::string> scanned;
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        for (const std::string& name : sorted)
            if (WildcardMatch(pattern, name))
                scanned.push_back(name);
        AreaListings listings(areas);
        EXPECT_EQ(MatchedNames(listings.match(pattern, nullptr, 100)), scanned) << pattern;
    }
}

// The cap counts offered files in name order, whatever order the prefix search finds them in.
TEST(AreaListings, TheCapKeepsTheFirstInNameOrder) {
    TempDir temp;
    for (const char* name : {"Nb", "na", "NC", "nd"}) std::ofstream(temp.path() / name) << "x";
    FileAreas areas({{"ALL", temp.path(), ""}});
    AreaListings listings(areas);
    AreaMatch match = listings.match("n*", nullptr, 2);
    EXPECT_EQ(MatchedNames(match), (std::vector<std::string>{"NC", "Nb"}));
    EXPECT_TRUE(match.capped);
}

}  // namespace
}  // namespace doorhost::testing
