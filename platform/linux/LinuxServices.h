// Builds the Linux set of platform services. Main thread, once, before any
// other thread exists: it also starts GTK when a display is there.
#pragma once

#include "platform/Services.h"

namespace platform {

Services MakeLinuxServices();

}  // namespace platform
