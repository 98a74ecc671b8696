// The framework's log: each line goes to the log function of the start-up
// option when its level is at least the option's level. Lines carry "[CSM]",
// a level letter ("[V]", "[D]", "[I]", "[W]", "[E]") and a line end.
// Any thread; the log function must be safe to call from several threads.
#pragma once

namespace Csm {

void CubismLogVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CubismLogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CubismLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CubismLogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CubismLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Csm
