#include "app/GestureShortcuts.h"

#include <sys/stat.h>

#include <exception>

#include "base/EscapedText.h"
#include "base/Log.h"
#include "platform/UriLauncher.h"
#include "state/DataManager.h"

namespace {

std::string Key(int slot, const char* field)
{
    return "shortcut." + std::to_string(slot) + "." + field;
}

const char* Direction(int slot)
{
    static const char* const names[] = {"up", "right", "down", "left"};
    return slot >= 0 && slot < 4 ? names[slot] : "?";
}

}  // namespace

int ShortcutType(int slot)
{
    try {
        return DataManager::GetInstance()->GetInt(Key(slot, "type"), 3);
    } catch (const std::exception&) {
        return 4;
    }
}

ShortcutAction RunGestureShortcut(int selection, platform::UriLauncher& launcher)
{
    if (selection < 1 || selection > 4) return ShortcutAction::None;
    int slot = selection - 1;
    int type = ShortcutType(slot);
    if (type == 3) return ShortcutAction::TogglePanel;
    if (type < 0 || type > 2) return ShortcutAction::None;
    std::string param;
    try {
        param = DataManager::GetInstance()->GetString(Key(slot, "param"), "");
    } catch (const std::exception&) {
        return ShortcutAction::None;
    }
    // An empty parameter is a shortcut not set up yet.
    if (param.empty()) return ShortcutAction::None;
    return OpenShortcutTarget(slot, param, launcher);
}

ShortcutAction OpenShortcutTarget(int slot, const std::string& param, platform::UriLauncher& launcher)
{
    if (platform::IsWebLink(param)) {
        return launcher.OpenUri(param) ? ShortcutAction::Opened : ShortcutAction::Refused;
    }
    struct stat info {};
    if (param.empty() || param[0] != '/' || ::stat(param.c_str(), &info) != 0) {
        // The text may hold anything a panel request stored: it is quoted,
        // escaped and cut, so that it stays one line of bounded length.
        Log(LogWarn,
            "[LAppDelegate]Refused a shortcut that is neither an http(s) link nor an existing path (%s: \"%s\")",
            Direction(slot), EscapeForLog(param, 200).c_str());
        return ShortcutAction::Refused;
    }
    // The content decides, not the execute bit alone: on FAT and NTFS mounts
    // every document carries it.
    if (launcher.IsProgram(param)) {
        switch (launcher.StartProgram(param)) {
        case platform::ProgramStart::Started: return ShortcutAction::Opened;
        case platform::ProgramStart::Failed: return ShortcutAction::Refused;
        case platform::ProgramStart::NotRunnable:
            // What the system cannot run is still a file: opened, as a file
            // manager would.
            break;
        }
    }
    return launcher.OpenPath(param) ? ShortcutAction::Opened : ShortcutAction::Refused;
}
