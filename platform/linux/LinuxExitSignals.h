// SIGINT, SIGTERM and SIGHUP ask the program to end (platform/ExitRequest.h)
// instead of killing it, so settings are saved and workers joined as after
// the close button. The handler only sets the request and writes a byte to a
// pipe that GLib's main context watches, which wakes a main loop waiting for
// events. Main thread, once, before any other thread exists (main).
#pragma once

namespace platform {

// False after a log line when the handlers could not be installed; the
// signals then keep their default action.
bool InstallExitSignals();

}  // namespace platform
