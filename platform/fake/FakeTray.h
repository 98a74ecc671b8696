// Test double of the tray: keeps the icon, the last menu and the callback, so
// a test can click the icon or choose a row as a user would. Main thread only.
#pragma once

#include <optional>
#include <vector>

#include "platform/Tray.h"

namespace platform {

class FakeTray final : public Tray {
public:
    bool Add(const TrayIcon& icon, Callback callback) override;
    void SetMenu(const std::vector<TrayMenuItem>& items) override;
    void Remove() override;

    // Delivers an event as the tray host would. False when no icon is up.
    bool Send(TrayEvent event, uintptr_t id);
    // Chooses the row whose text is `text` in the last menu. False when no
    // such selectable row is there.
    bool Choose(const std::string& text);
    // The texts of the last menu, separators as "-".
    std::vector<std::string> MenuTexts() const;

    bool refuse = false;  // scripted: no tray host
    std::optional<TrayIcon> icon;
    std::vector<TrayMenuItem> menu;
    int menuUpdates = 0;
    int adds = 0;
    int removes = 0;

private:
    Callback m_callback;
};

}  // namespace platform
