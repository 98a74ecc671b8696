// The one owner of the settings ("zibu.toml"), the game-state store and the
// task list. Any thread once GetInstance has returned. Lock order: a caller
// may hold TaskLock() when it calls in here; DataManager never calls game
// tasks while it holds one of its own locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "state/ConfigTable.h"

class GameData;
class GameTask;

// The easing curve of the game formulas: 0 at or below 0, 100 at or above
// 100, otherwise (1 - (1 - a/100)^2) * 100.
double EaseOutPercent(int32_t a);

// What a successful task pays at its confirmation.
struct TaskRewards {
    std::map<std::string, int32_t> attributes;  // added in key order
    bool tenTicksOfExp = false;                 // ten times the gain per minute on top
    std::string linkedKey;                      // set to 1 when not empty
};

struct TaskRecord {
    int32_t start_time = 0;
    int32_t end_time = 0;
    int32_t success = 0;
    int32_t status = 0;
    int32_t cost_snapshot = 0;
};

class DataManager {
public:
    // The singleton; the first call runs the start-up. A failed start-up logs
    // ERROR "Failed to initialize DataManager", keeps nothing and throws
    // std::runtime_error with that text (a later call starts over). After
    // DestroyInstance it never builds a new store: it logs ERROR and throws
    // std::runtime_error("DataManager used after exit"). Never returns null.
    static DataManager* GetInstance();
    // Exit-time destruction, called by the program last of all singletons:
    // saves the settings, then releases the tasks, the store and the table.
    // Idempotent. Nothing may be using the object when it runs.
    static void DestroyInstance();

    // Store values. "cookies" is kept protected for the current user.
    int32_t GetInt(const std::string& key, int32_t defaultValue);
    void SetInt(const std::string& key, int32_t value);
    std::string GetString(const std::string& key, const std::string& defaultValue);
    void SetString(const std::string& key, const std::string& value);
    float GetFloat(const std::string& key, float defaultValue);
    // The five fields of a task's record, in one write.
    void SaveTaskRecord(int32_t id, int32_t start_time, int32_t end_time, int32_t success, int32_t status,
                        int32_t cost_snapshot);
    TaskRecord LoadTaskRecord(int32_t id);
    // The store itself, for code that writes its own values (the part states).
    std::shared_ptr<GameData> GetGameData() const { return m_gameData; }

    // Settings; see ConfigTable for each one's defaults.
    bool GetConfigBool(const std::string& section, const std::string& key, bool defaultValue);
    int32_t GetConfigInt(const std::string& section, const std::string& key, int32_t defaultValue);
    float GetConfigFloat(const std::string& section, const std::string& key, float defaultValue);
    void GetAudioConfig(int& volume, bool& mute, bool& idleAudio, bool& touchAudio);
    void SetAudioConfig(int volume, bool mute, bool idleAudio, bool touchAudio);
    void GetDisplayConfig(float& scale, bool& green, bool& rateLimit);
    void SetDisplayConfig(float scale, bool green, bool rateLimit);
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
    void EnsureNotifyTable();
    // Writes the whole table to "zibu.toml" (a consistent copy of it).
    void SaveConfig();

    // Game rules. Each change is one serialized step, stored as one write
    // with all its keys; a store read that fails with anything but "not
    // found" is logged and nothing is written.
    void AddAttribute(const std::string& name, int32_t delta);
    int32_t GetAttribute(const std::string& name);
    // speed, endurance, strength, will, intellect, exp, buycnt.
    std::array<int32_t, 7> GetAllAttributes();
    int32_t GetAttributeCap();
    void TryStarUp();
    int32_t CalcExpGain();

    // Buying attribute points for experience. Only the five main attributes
    // are traded; each purchase or revert checks and changes the store as one
    // step, so two quick requests can never pay once and buy twice.
    enum class Trade { Done, NotTradable, AtCap, NotEnoughExp, NothingToRevert, Failed };
    static bool IsMainAttribute(const std::string& name);
    // The experience the next point costs after `bought` purchases.
    static int32_t PurchaseCost(int32_t bought);
    // One point of `name` for PurchaseCost(buycnt) experience.
    Trade BuyAttribute(const std::string& name);
    // Takes one point of `name` back and refunds half of what the most recent
    // purchase cost (whichever attribute it was for). `bought` and `lastCost`
    // receive the purchase count and that cost once they are known.
    Trade RevertAttribute(const std::string& name, int32_t& bought, int32_t& lastCost);
    void AddExpTick();
    // The confirmation of finished task `id` as one step, written at once:
    // its new record and, when it succeeded, its rewards with "buff.failcount"
    // back to 0; when it failed, "buff.failcount" one higher. Returns the new
    // "buff.failcount", or -1 when a read failed and nothing was written.
    int32_t ConfirmTask(int32_t id, const TaskRecord& record, bool succeeded, const TaskRewards& rewards);

    // Any thread. Called with the new value whenever "clothes.current" is
    // written; the shell registers the model's clothes switch here (state/
    // does not know the model). Null removes it.
    static void SetClothesHandler(std::function<void(int32_t)> handler);

    // Asks the next start to wipe the game data.
    void CreateResetMarker();

    // The thirteen tasks, built once from the presets; every copy shares the
    // same GameTask objects. Throws the presets' error when they fail to load
    // (the next call tries again).
    std::vector<std::shared_ptr<GameTask>> GetTasks();

private:
    DataManager() = default;
    ~DataManager() = default;

    bool Init();
    void Release();
    void OnIntChanged(const std::string& key, int32_t value);
    class GameStep;
    // AddAttribute as part of `step`, with m_gameMutex held; false when a
    // read failed (the step is then not to be written).
    bool AddAttributeLocked(GameStep& step, const std::string& name, int32_t delta);
    // The experience a tick adds at these attributes and the present buffs.
    static int32_t ExpGainFor(int32_t intellect, int32_t stars);
    // The star cap for a star count, saturated to 32 bits.
    static int32_t CapForStars(int32_t stars);
    void Migrate();

    mutable std::mutex m_configMutex;
    ConfigTable m_config;
    std::mutex m_saveMutex;
    std::shared_ptr<GameData> m_gameData;
    std::mutex m_gameMutex;
    std::mutex m_tasksMutex;
    std::vector<std::shared_ptr<GameTask>> m_tasks;
};
