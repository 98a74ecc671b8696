// A request from outside the program to end it (SIGINT, SIGTERM, SIGHUP):
// the main loop reads it on every pass and start-up between its steps, and
// both end the way the close button does. Any thread, and signal handlers:
// both calls are async-signal-safe.
#pragma once

namespace platform {

void RequestProgramExit() noexcept;
bool ProgramExitRequested() noexcept;
// Tests only: forgets an earlier request.
void ClearProgramExitRequest() noexcept;

}  // namespace platform
