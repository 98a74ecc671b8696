// The one random source of the pet's choices (reactions, touch, start and
// idle sounds): the C library's rand() unless a test installs its own. Any
// thread; a test installs its source before the draws it steers.
#pragma once

#include <functional>

// A draw from 0 to RAND_MAX (or whatever the installed source returns).
int RandomDraw();
// Seeds rand(); the shell does it once at start-up.
void SeedRandom(unsigned seed);
// Replaces the source; empty restores rand().
void SetRandomSource(std::function<int()> source);
