// A recording test host with the door's keyInput and ansi built, as ModuleInit leaves them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "module/runtime/host_services.h"
#include "module/terminal/static_objects.h"
#include "tests/test_host.h"

class TerminalTest : public ::testing::Test {
  protected:
    TerminalTest() {
        StartKeyInput();
        StartAnsi();
        host.clearRecord();
    }
    ~TerminalTest() override {
        StopAnsi();
        StopKeyInput();
        EXPECT_EQ(host.blocks(), 0u) << "blocks left on the host heap";
    }

    // Puts the caller's cursor at a 1-based column and row, then forgets that output.
    void cursorAt(int column, int row) {
        HostPrintf("\x1b[%d;%dH", row, column);
        host.clearRecord();
    }

    testhost::TestHost host;
};
