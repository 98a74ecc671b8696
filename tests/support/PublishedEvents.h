// The events the lower folders publish (base/EventSink.h), recorded for tests
// that run without the panel server, which is their receiver in the program.
#pragma once

#include <cstdint>
#include <string>

namespace testenv {

struct EventSnapshot {
    uint32_t counter;    // events published since the recorder was registered
    std::string latest;  // the name of the last one
};

// The first call registers the recorder as the receiver.
EventSnapshot PublishedEvents();

}  // namespace testenv
