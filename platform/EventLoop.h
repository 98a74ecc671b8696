// The toolkit's event loop on the main thread (GLib under the web views).
// Main thread only.
#pragma once

namespace platform {

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Dispatches every pending toolkit event without blocking.
    virtual void Pump() = 0;
    // Whether a display is available for windows and dialogs.
    virtual bool HasDisplay() const = 0;
};

}  // namespace platform
