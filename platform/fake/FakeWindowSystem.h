// Test double of the window system: records what the application asked of the
// pet window; creates nothing, waits and sleeps never. Main thread only.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "platform/WindowSystem.h"

namespace platform {

class FakeWindowSystem final : public WindowSystem {
public:
    bool HasAlphaChannel(GLFWwindow*) override;
    bool HasMultisampledAlphaVisual(int) override;
    void Attach(GLFWwindow* window) override;
    void Detach() override;
    uintptr_t NativeHandle() const override { return attached ? nativeHandle : 0; }
    void SetTaskbarButton(bool shown) override;
    void Show() override;
    void Hide() override;
    void SetInputMask(const InputMask& mask, int windowWidth, int windowHeight) override;
    void ClearInputMask() override;
    void WaitEvents(double timeoutSeconds) override;
    void PaceFrame(int swapInterval) override;
    void Wake() override { ++wakes; }

    bool alphaChannel = true;
    uintptr_t nativeHandle = 0x1234;
    GLFWwindow* attached = nullptr;
    std::optional<bool> taskbarButton;  // nothing: never set
    bool shown = false;
    int shows = 0;
    // The last input shape: nothing = whole window.
    std::optional<InputMask> inputMask;
    int inputMaskWindowWidth = 0;
    int inputMaskWindowHeight = 0;
    int inputMaskCalls = 0;
    std::vector<double> waits;
    std::vector<int> pacedIntervals;
    std::atomic<int> wakes{0};  // any thread
    // Set when any call came from another thread than the main one.
    bool calledOffMainThread = false;

private:
    void Called();
};

}  // namespace platform
