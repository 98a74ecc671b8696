// The one application object: owns the pet window and drives start-up, the
// main loop and the shutdown. Created on first use by main, before any other
// thread exists.
#pragma once

class LAppDelegate {
public:
    static LAppDelegate* GetInstance();
    static void ReleaseInstance();

    // Starts the whole program; false ends the process with exit code 1.
    bool Initialize();
    // The main loop and the shutdown; releases the object at its end.
    void Run();

private:
    LAppDelegate() = default;
};
