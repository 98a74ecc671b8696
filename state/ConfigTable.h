// The settings of "zibu.toml" in memory: five tables with their defaults, read
// and completed by the getters, replaced or edited by the setters; a getter
// never fails. Not locked: DataManager serializes every use. Built on toml++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "base/AccountId.h"

// What the settings may hold: the panel's routes refuse a value outside these,
// and a file edited by hand has such a value replaced at load.
struct ConfigBounds {
    static constexpr int MinVolume = 0;
    static constexpr int MaxVolume = 100;
    // A scale outside this range cannot size the pet window.
    static constexpr double MinScale = 0.1;
    static constexpr double MaxScale = 8.0;

    // The pet window is this many pixels square at scale 1.
    static constexpr int BaseWindowSide = 512;
    // The window system keeps a position in 16 bits: a window placed beyond
    // them lands elsewhere, off every screen. One that fits stays where it
    // is, off the screens of today or not (a monitor unplugged for now).
    static constexpr int MinWindowPos = -32768;
    static constexpr int MaxWindowEdge = 32767;
    // Where the pet stands on a first start.
    static constexpr int FirstWindowX = 400;
    static constexpr int FirstWindowY = 400;

    static bool VolumeWithin(double volume) { return volume >= MinVolume && volume <= MaxVolume; }
    // False for NaN.
    static bool ScaleWithin(double scale) { return scale >= MinScale && scale <= MaxScale; }
    static bool FollowEntryWithin(std::string_view uid) { return IsAccountId(uid); }
    // A window of `side` pixels at `pos` lies within what the window system
    // holds.
    static bool WindowPosWithin(double pos, int side) { return pos >= MinWindowPos && pos <= MaxWindowEdge - side; }
};

class ConfigTable {
public:
    ConfigTable() = default;
    explicit ConfigTable(toml::table table) : m_table(std::move(table)) {}

    // For a table read from the file: a volume or a scale whose number lies
    // outside ConfigBounds takes its default, with one WARN line naming the
    // key; a window x or y outside it (for the window's side at the scale
    // taken) puts the window at the first start's position, with one WARN
    // line naming the keys; a followList entry that is not an account number
    // is dropped, with one WARN line for it. Values of another type are left
    // to the getters' conversions.
    void KeepWithinBounds();

    // Generic readers; they never insert anything.
    bool GetConfigBool(const std::string& section, const std::string& key, bool defaultValue) const;
    int32_t GetConfigInt(const std::string& section, const std::string& key, int32_t defaultValue) const;
    float GetConfigFloat(const std::string& section, const std::string& key, float defaultValue) const;

    void GetAudioConfig(int& volume, bool& mute, bool& idleAudio, bool& touchAudio);
    void SetAudioConfig(int volume, bool mute, bool idleAudio, bool touchAudio);
    // Inserts a missing [display] with its defaults and then leaves the
    // outputs as the caller set them.
    void GetDisplayConfig(float& scale, bool& green, bool& rateLimit);
    void SetDisplayConfig(float scale, bool green, bool rateLimit);
    // Inserts a missing [window] = {x 0, y 0} and then leaves the outputs.
    void GetWindowPos(int& x, int& y);
    void SetWindowPos(int x, int y);
    bool GetDropFile();
    void SetDropFile(bool value);
    bool GetTrack();
    void SetTrack(bool value);
    void GetNotifyConfig(bool& dynamic, bool& live, bool& update);
    void SetNotifyConfig(bool dynamic, bool live, bool update);
    std::vector<std::string> GetFollowList();
    void AddFollow(const std::string& uid);
    void RemoveFollow(const std::string& uid);
    // Inserts the default [notify] when there is none; an existing one is not
    // completed.
    void EnsureNotifyTable();

    // The whole table in TOML, keys in byte order.
    std::string Serialize() const;
    // The text for the file, which reads back as this table: Serialize's,
    // except that a name toml++ writes so that it reads back as another name,
    // or not at all (an apostrophe, a tab or a line break in it), is written
    // quoted; a name that cannot be written even so is removed from the table
    // with one WARN naming it. Nothing, with the reason in `reason`, when the
    // text would still not read back as the table.
    std::optional<std::string> SerializeForFile(std::string& reason);
    const toml::table& Table() const { return m_table; }

private:
    void KeepWindowWithinBounds();
    const toml::table* Section(const std::string& section) const;
    // The table `section`, put in place (empty) when missing or not a table.
    toml::table& EnsureSection(const std::string& section);
    bool GetOtherFlag(const char* key);
    void SetOtherFlag(const char* key, bool value);

    toml::table m_table;
};
