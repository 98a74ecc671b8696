// The pet window's window-manager services on Xlib under GLFW's X11 window:
// EWMH states (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_ABOVE), the input
// shape of the SHAPE extension, a wait on both the X connection and GLib's
// main context, and frame pacing where GLX has no swap control. Main thread
// only. Not done: per-monitor refresh rates (the primary monitor's is used).
#pragma once

#include <memory>
#include <vector>

#include "platform/FramePacer.h"
#include "platform/WindowSystem.h"

namespace platform {

// One rectangle of an input shape, in window pixels.
struct ShapeRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ShapeRect&) const = default;
};

// The rectangles covering the non-zero cells of `mask` stretched over a
// `windowWidth` x `windowHeight` window, in bands from the top (rows with the
// same runs merged), each band sorted by x: the YX-banded order of SHAPE.
std::vector<ShapeRect> InputMaskRectangles(const InputMask& mask, int windowWidth, int windowHeight);

class LinuxWindowSystem final : public WindowSystem {
public:
    LinuxWindowSystem();
    ~LinuxWindowSystem() override;

    bool HasAlphaChannel(GLFWwindow* window) override;
    bool HasMultisampledAlphaVisual(int samples) override;
    void Attach(GLFWwindow* window) override;
    void Detach() override;
    uintptr_t NativeHandle() const override;
    void SetTaskbarButton(bool shown) override;
    void Show() override;
    void Hide() override;
    void SetInputMask(const InputMask& mask, int windowWidth, int windowHeight) override;
    void ClearInputMask() override;
    void WaitEvents(double timeoutSeconds) override;
    void Wake() override;
    void PaceFrame(int swapInterval) override;

private:
    struct X11;
    // Writes the wanted states into _NET_WM_STATE (no window manager, or the
    // window is withdrawn) or asks the window manager for them (mapped).
    void ApplyStates();
    bool IsMapped() const;
    bool HasWindowManager() const;

    GLFWwindow* m_window = nullptr;
    std::unique_ptr<X11> m_x;
    bool m_skipTaskbar = true;
    bool m_hasShape = false;
    // Last shape sent: none yet, the whole window, or these rectangles.
    enum class ShapeState { Unknown, Whole, Rects } m_shapeState = ShapeState::Unknown;
    std::vector<ShapeRect> m_shapeRects;
    FramePacer m_pacer;
};

}  // namespace platform
