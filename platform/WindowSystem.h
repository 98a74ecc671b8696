// Window-manager services of the pet window that GLFW does not offer: the
// taskbar button, the input shape that lets the mouse through transparent
// pixels, waiting for events and frame pacing. Main thread only, except
// Wake, with the GLFW library initialized.
#pragma once

#include <cstdint>
#include <vector>

struct GLFWwindow;

namespace platform {

// Which parts of the window take the mouse, at a reduced size: one byte per
// cell, rows from the top; a cell that is 0 lets the mouse through. The cells
// are stretched over the whole window.
struct InputMask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> cells;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Whether `window` was given a visual with an alpha channel, so that its
    // transparent pixels show the desktop. Any created window.
    virtual bool HasAlphaChannel(GLFWwindow* window) = 0;
    // Whether the display offers a double-buffered GL visual with an alpha
    // channel and `samples` samples, asked before any window is made, so
    // that start-up makes the one window it keeps. After glfwInit.
    virtual bool HasMultisampledAlphaVisual(int samples) = 0;

    // Takes the pet window, which may still be hidden. Detach before the
    // window is destroyed.
    virtual void Attach(GLFWwindow* window) = 0;
    virtual void Detach() = 0;
    // The native id of the attached window (the X11 window), 0 when none.
    virtual uintptr_t NativeHandle() const = 0;

    // With `shown` false the window has no taskbar button. Kept across hiding
    // and showing.
    virtual void SetTaskbarButton(bool shown) = 0;
    // Maps the window, and asserts again the states (no taskbar button, above
    // the others) that a window manager drops when a window is withdrawn.
    virtual void Show() = 0;
    virtual void Hide() = 0;

    // The mouse passes through the cells of `mask` that are 0, the window
    // being `windowWidth` x `windowHeight` pixels. Cheap to repeat: an
    // unchanged shape is not sent again.
    virtual void SetInputMask(const InputMask& mask, int windowWidth, int windowHeight) = 0;
    // The whole window takes the mouse.
    virtual void ClearInputMask() = 0;

    // Blocks until an event for a window of the main thread arrives (the pet
    // window's or the toolkit's), a main-thread task is posted, or
    // `timeoutSeconds` have passed. May dispatch the toolkit's events; leaves
    // the pet window's to glfwPollEvents.
    virtual void WaitEvents(double timeoutSeconds) = 0;
    // Any thread, while GLFW is initialized. Ends a WaitEvents in progress (or
    // the next one): the main-thread queue's wakeup.
    virtual void Wake() = 0;
    // Called after every buffer swap. Where the swap did not wait for the
    // display (no swap control), sleeps so that frames come at most once per
    // `swapInterval` refresh periods of the monitor.
    virtual void PaceFrame(int swapInterval) = 0;
};

}  // namespace platform
