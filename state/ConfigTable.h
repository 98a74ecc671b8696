// The settings of "zibu.toml" in memory: five tables with their defaults, read
// and completed by the getters, replaced or edited by the setters; a getter
// never fails. Not locked: DataManager serializes every use. Built on toml++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <toml++/toml.h>

class ConfigTable {
public:
    ConfigTable() = default;
    explicit ConfigTable(toml::table table) : m_table(std::move(table)) {}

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
    const toml::table& Table() const { return m_table; }

private:
    const toml::table* Section(const std::string& section) const;
    // The table `section`, put in place (empty) when missing or not a table.
    toml::table& EnsureSection(const std::string& section);
    bool GetOtherFlag(const char* key);
    void SetOtherFlag(const char* key, bool value);

    toml::table m_table;
};
