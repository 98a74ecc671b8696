// Window-manager services of the pet window that GLFW does not offer (taskbar button, input shape, frame pacing). Main thread only.
#pragma once

namespace platform {

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
};

}  // namespace platform
