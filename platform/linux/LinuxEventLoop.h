// GLib's default main context, pumped from the main loop; GTK is started
// here when a display can be opened. Main thread only.
#pragma once

#include "platform/EventLoop.h"

namespace platform {

class LinuxEventLoop final : public EventLoop {
public:
    LinuxEventLoop();
    void Pump() override;
    bool HasDisplay() const override { return m_hasDisplay; }

private:
    bool m_hasDisplay = false;
};

}  // namespace platform
