// Desktop notifications with a click action. Any thread; calls are serialized.
#pragma once

namespace platform {

class Toasts {
public:
    virtual ~Toasts() = default;
};

}  // namespace platform
