// Per-user protection of secrets stored on disk (the login cookies). Any thread.
#pragma once

namespace platform {

class DataProtection {
public:
    virtual ~DataProtection() = default;
};

}  // namespace platform
