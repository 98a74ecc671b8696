/*
 * Test double for the window system that records each request in public fields for a test to
 * inspect afterwards, and never creates a window or waits. Every method here first runs Called, so
 * one call from a thread other than the main one is enough to set calledOffMainThread.
 */
#include "platform/fake/FakeWindowSystem.h"

#include "platform/MainThread.h"

namespace platform {

void FakeWindowSystem::Called()
{
    // The flag only ever goes from false to true, so a single stray call stays visible to the
    // test.
    if (!IsMainThread()) calledOffMainThread = true;
}

bool FakeWindowSystem::HasMultisampledAlphaVisual(int)
{
    Called();
    // Answers from the same alphaChannel field as HasAlphaChannel, whatever sample count is
    // passed.
    return alphaChannel;
}

bool FakeWindowSystem::HasAlphaChannel(GLFWwindow*)
{
    Called();
    return alphaChannel;
}

void FakeWindowSystem::Attach(GLFWwindow* window)
{
    Called();
    attached = window;
}

void FakeWindowSystem::Detach()
{
    Called();
    attached = nullptr;
}

void FakeWindowSystem::SetTaskbarButton(bool shownNow)
{
    Called();
    taskbarButton = shownNow;
}

void FakeWindowSystem::Show()
{
    Called();
    shown = true;
    // Counts every call, even when already shown; Hide clears shown but leaves the count.
    ++shows;
}

void FakeWindowSystem::Hide()
{
    Called();
    shown = false;
}

void FakeWindowSystem::SetInputMask(const InputMask& mask, int windowWidth, int windowHeight)
{
    Called();
    inputMask = mask;
    inputMaskWindowWidth = windowWidth;
    inputMaskWindowHeight = windowHeight;
    ++inputMaskCalls;
}

void FakeWindowSystem::ClearInputMask()
{
    Called();
    inputMask.reset();
    // Clearing counts as a call too, like SetInputMask.
    ++inputMaskCalls;
}

void FakeWindowSystem::WaitEvents(double timeoutSeconds)
{
    Called();
    // Records the timeout and returns at once.
    waits.push_back(timeoutSeconds);
}

void FakeWindowSystem::PaceFrame(int swapInterval)
{
    Called();
    pacedIntervals.push_back(swapInterval);
}

}  // namespace platform
