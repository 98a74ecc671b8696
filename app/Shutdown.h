// The end of the process-wide objects, in an order that lets nothing reach an
// object after it is gone: the panel server (its requests reach everything),
// the task scheduler (its jobs read the buffs and the game state), the buff
// worker, and the game state last. Main thread, once, after the main loop.
#pragma once

// A start that failed (the character could not be loaded, say) writes
// nothing back: every file stays as the start found it.
enum class ExitAfter { Run, FailedStart };
void ReleaseSingletons(ExitAfter after = ExitAfter::Run);
