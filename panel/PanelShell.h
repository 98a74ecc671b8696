// What the panel's routes need of the shell (app/), which registers itself
// here at start-up, so that panel/ never reaches up into app/. Any thread.
#pragma once

#include <functional>
#include <memory>

class UserStateManager;

// How a snapshot request ended.
enum class SnapshotResult {
    Saved,      // the picture is at the path the user chose
    Cancelled,  // the user closed the save dialog; nothing was copied
    Failed,     // no picture: it could not be written or copied, or the
                // program ended first (logged)
};

class PanelShell {
public:
    struct Display {
        bool green = false;
        bool rateLimit = false;
        float scale = 1.0f;
    };

    // The live display settings.
    virtual Display GetDisplay() const = 0;
    // Writes "zibu.toml" with the display settings and, once the file holds
    // them, applies them; false, with nothing applied, when the file could
    // not be written.
    virtual bool ApplyDisplay(const Display& display) = 0;
    // The notification flags the shell saves with its settings; the caller
    // has already written them to the file.
    virtual void SetNotifyFlags(bool dynamic, bool live, bool update) = 0;
    // The account watcher once start-up has started it; null before. It
    // lives while the shell is held.
    virtual UserStateManager* GetUserStateManager() const = 0;

protected:
    ~PanelShell() = default;
};

// What the shell registers: how to find it, and how to take a snapshot.
struct PanelShellLink {
    // The shell while it exists, kept alive while the pointer is held (never
    // wait for the main thread while holding it); null once it is gone.
    std::function<std::shared_ptr<PanelShell>()> find;
    // Takes a picture of the next drawn frame and asks where to keep it; any
    // thread but the main one.
    std::function<SnapshotResult()> snapshot;
};

// Replaces the registration; an empty link removes it.
void SetPanelShell(PanelShellLink link);
// The shell, or null when none is registered or it is gone.
std::shared_ptr<PanelShell> FindPanelShell();
// Failed when no shell is registered.
SnapshotResult TakeShellSnapshot();
