// A real window manager (openbox) on the test's display and xdotool for the
// pointer: pointer tests go through the same X server paths a user's do.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testenv {

class Openbox {
public:
    // Started on $DISPLAY once it manages the screen; null with the reason in
    // `error`. Start it before the program initializes GLFW.
    static std::unique_ptr<Openbox> Start(std::string& error);
    ~Openbox();

private:
    Openbox() = default;
    static std::unique_ptr<Openbox> StartOnce(std::string& error);
    int m_pid = -1;
};

// Runs xdotool with `arguments` on $DISPLAY and waits for it; true when it
// exited with 0.
bool Xdotool(const std::vector<std::string>& arguments);

}  // namespace testenv
