// A test host for each test; every String must have given its blocks back by the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "module/strings/string.h"
#include "tests/test_host.h"

class StringTest : public ::testing::Test {
  protected:
    testhost::TestHost host;

    void TearDown() override { EXPECT_EQ(host.blocks(), 0u) << "host-heap blocks left over"; }
};

inline std::string Text(const String& s) {
    return s.text;
}
