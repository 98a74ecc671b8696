/*
 * Keeps the icon, the last menu and the callback that Add stored, so Send and Choose can deliver
 * events as the tray host would. Add, SetMenu and Remove count their calls for the tests.
 */
#include "platform/fake/FakeTray.h"

namespace platform {

bool FakeTray::Add(const TrayIcon& trayIcon, Callback callback)
{
    ++adds;
    // Counted even when refused; a refused Add leaves any earlier icon and callback in place.
    if (refuse) return false;
    icon = trayIcon;
    m_callback = std::move(callback);
    return true;
}

void FakeTray::SetMenu(const std::vector<TrayMenuItem>& items)
{
    menu = items;
    ++menuUpdates;
}

void FakeTray::Remove()
{
    ++removes;
    icon.reset();
    m_callback = nullptr;
}

bool FakeTray::Send(TrayEvent event, uintptr_t id)
{
    if (!icon || !m_callback) return false;
    // A copy: the callback may take the icon down.
    Callback callback = m_callback;
    callback(event, id);
    return true;
}

bool FakeTray::Choose(const std::string& text)
{
    // Takes the first enabled, non-separator row with that text; disabled rows and separators are
    // skipped.
    for (const TrayMenuItem& item : menu) {
        if (!item.separator && item.enabled && item.text == text) {
            // Returns Send's answer, so this is false when the icon was removed.
            return Send(TrayEvent::Command, static_cast<uintptr_t>(item.id));
        }
    }
    return false;
}

std::vector<std::string> FakeTray::MenuTexts() const
{
    std::vector<std::string> texts;
    for (const TrayMenuItem& item : menu) texts.push_back(item.separator ? "-" : item.text);
    return texts;
}

}  // namespace platform
