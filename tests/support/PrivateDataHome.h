#pragma once
// A private XDG data folder for the whole test process, set before anything asks GLib for the
// user data folder (GLib keeps the first answer): replaced files go to a Trash of the tests' own,
// never to the real user's.
#include "support/TestSupport.h"

#include <cstdlib>

namespace vellora::test {

struct PrivateDataHome {
    TempDir dir;
    PrivateDataHome() { ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }
};

} // namespace vellora::test
