// One test host for all of a fuzz target's runs, restarted for each: building a host (its
// service table and the libvterm screen it models) would cost a run more than the door's work.
// Nothing is recorded and no screen is modelled.
#pragma once

#include "tests/test_host.h"

namespace fuzz {

inline testhost::TestHost& SessionHost() {
    static testhost::TestHost host;
    host.restart();
    host.recordCalls = false;
    host.modelScreen = false;
    return host;
}

}  // namespace fuzz
