// When each start-up step ended, on the monotonic clock: read by the start-up
// benchmark to show where the time to the first frame goes. Main thread only;
// a handful of entries, never freed, nothing written anywhere.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Records that the step `name` (a string literal) has just ended.
void MarkStartupStep(const char* name);
// The marks so far, in order: name and seconds of CLOCK_MONOTONIC.
std::vector<std::pair<std::string, double>> StartupSteps();
