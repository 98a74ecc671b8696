// The main thread's task queue: other threads post work that touches GLFW,
// GTK or GL. The main loop runs the queue on every pass.
#pragma once

#include <functional>

namespace platform {

// Marks the calling thread as the main thread. Called once by main (and by
// test fixtures that play the main thread).
void SetMainThread();
bool IsMainThread();
// Asserts in debug builds that the caller is on the main thread.
void AssertMainThread();

// Queues `task` for the main thread. Safe from any thread.
void RunOnMainThread(std::function<void()> task);
// Runs `task` on the main thread and waits for it; runs it at once when
// called on the main thread, so the main thread never waits on itself. Once
// the queue is closed it returns without running `task`.
void RunOnMainThreadSync(const std::function<void()>& task);
// Ends the queue once the main loop is over: queued tasks are dropped, later
// ones are refused, and threads waiting in RunOnMainThreadSync return without
// their task having run. Main thread only.
void CloseMainThreadQueue();
// Runs the queued tasks and pumps the toolkit's events. Main thread only.
void PumpMainThread();
// Called after a task was queued, to wake a main loop that waits for events.
void SetMainThreadWakeup(std::function<void()> wakeup);

}  // namespace platform
