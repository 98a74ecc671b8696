// A loopback port for the fake servers of the tests.
#pragma once

namespace testenv {

// A port on 127.0.0.1 that nothing listens on right now (another process may
// still take it before the caller binds it).
int FreePort();

}  // namespace testenv
