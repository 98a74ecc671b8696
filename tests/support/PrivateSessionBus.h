// A D-Bus session bus of the test's own (dbus-daemon), so that nothing the
// test does reaches the desktop's bus. Lives as long as the object.
#pragma once

#include <memory>
#include <string>

namespace testenv {

class PrivateSessionBus {
public:
    // The started bus, or null with the reason in `error`.
    static std::unique_ptr<PrivateSessionBus> Start(std::string& error);
    ~PrivateSessionBus();
    // The bus address, as DBUS_SESSION_BUS_ADDRESS takes it.
    const std::string& Address() const { return m_address; }

private:
    PrivateSessionBus() = default;
    int m_pid = -1;
    std::string m_address;
};

}  // namespace testenv
