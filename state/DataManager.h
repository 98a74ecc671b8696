// The one owner of the settings ("zibu.toml") and the game-state store. Any
// thread once GetInstance has returned. Lock order: a caller may hold
// TaskLock() when it calls in here; DataManager never calls game tasks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/ConfigTable.h"

class GameData;

// What a successful task pays at its confirmation.
struct TaskRewards {
    std::map<std::string, int32_t> attributes;  // added in key order
    // Experience on top, from the intellect and stars the attributes above
    // leave: the game's rule, called under the game lock; empty: none.
    std::function<int32_t(int32_t intellect, int32_t stars)> extraExp;
    std::string linkedKey;  // set to 1 when not empty
};

struct TaskRecord {
    int32_t start_time = 0;
    int32_t end_time = 0;
    int32_t success = 0;
    int32_t status = 0;
    int32_t cost_snapshot = 0;
};

// Why a start-up of the game state failed, for the message the user sees:
// the file or folder concerned, the reason, and for the settings file where
// in it (line and column from 1; 0 when not known).
struct DataStartFailure {
    std::filesystem::path path;
    std::string reason;
    int line = 0;
    int column = 0;
};

class DataManager {
public:
    // The singleton; the first call runs the start-up. A failed start-up logs
    // ERROR "Failed to initialize DataManager", keeps nothing and throws
    // std::runtime_error with that text (a later call starts over). After
    // DestroyInstance it never builds a new store: it logs ERROR and throws
    // std::runtime_error("DataManager used after exit"). Never returns null.
    static DataManager* GetInstance();
    // Any thread. What made the last start-up fail; nothing once one has
    // succeeded, or before any.
    static std::optional<DataStartFailure> LastStartFailure();
    // Exit-time destruction, called by the program last of all singletons:
    // saves the settings (unless the start failed: a failed start leaves the
    // file as it found it), then releases the tasks, the store and the table.
    // Idempotent. Nothing may be using the object when it runs.
    enum class SettingsOnExit { Save, Keep };
    static void DestroyInstance(SettingsOnExit settings = SettingsOnExit::Save);

    // Store values. "cookies" is kept protected for the current user. A
    // setter returns false when its value was not stored (the store's
    // failure is logged); SetInt runs its hook only once the value is stored.
    int32_t GetInt(const std::string& key, int32_t defaultValue);
    bool SetInt(const std::string& key, int32_t value);
    std::string GetString(const std::string& key, const std::string& defaultValue);
    bool SetString(const std::string& key, const std::string& value);
    float GetFloat(const std::string& key, float defaultValue);
    // The five fields of a task's record, in one write; false when not stored.
    bool SaveTaskRecord(int32_t id, int32_t start_time, int32_t end_time, int32_t success, int32_t status,
                        int32_t cost_snapshot);
    TaskRecord LoadTaskRecord(int32_t id);
    // The store itself, for code that writes its own values (the part states,
    // a shortcut's kind with its target).
    std::shared_ptr<GameData> GetGameData() const { return m_gameData; }

    // The settings table, locked while the returned handle lives: one call
    // per statement, data->Config()->SetTrack(true), or a block for several.
    // See ConfigTable for each setting's default. Never take it twice in one
    // statement, nor call back into DataManager while holding it.
    class LockedConfig {
    public:
        ConfigTable* operator->() const { return m_table; }
        ConfigTable& operator*() const { return *m_table; }

    private:
        friend class DataManager;
        LockedConfig(std::mutex& mutex, ConfigTable& table) : m_lock(mutex), m_table(&table) {}
        std::unique_lock<std::mutex> m_lock;
        ConfigTable* m_table;
    };
    LockedConfig Config() { return LockedConfig(m_configMutex, m_config); }
    // One change of the settings as one step: `change` edits a copy of the
    // table, the copy is written to "zibu.toml" (ConfigTable::
    // SerializeForFile, ending its last line), and only once the file holds
    // it does it take the table's place; `applied` then makes the change's
    // live effects. Changes and saves run one at a time, so two changes never
    // interleave and the live effects follow the order of the file. False,
    // with the table as it was and `applied` not run, when the file could not
    // be written, or its text would not read back as the table (logged).
    // Neither function may call back into the settings of DataManager.
    bool ChangeConfig(const std::function<void(ConfigTable&)>& change, const std::function<void()>& applied = {});
    // Writes the whole table to "zibu.toml" (a consistent copy of it); false
    // when the file could not be written, as ChangeConfig (logged).
    bool SaveConfig();
    // Test seam: runs in ChangeConfig (and SaveConfig) on the caller's
    // thread, just before it waits for its turn.
    static void SetBeforeChangeTurnHook(std::function<void()> hook);

    // Game rules. Each change is one serialized step, stored as one write
    // with all its keys; a store read that fails with anything but "not
    // found" is logged and nothing is written. False when the step was not
    // stored, for a failed read or a failed write.
    bool AddAttribute(const std::string& name, int32_t delta);
    int32_t GetAttribute(const std::string& name);
    // speed, endurance, strength, will, intellect, exp, buycnt.
    std::array<int32_t, 7> GetAllAttributes();
    int32_t GetAttributeCap();
    // One star for 53 points of each main attribute, when all five have them.
    enum class StarUp { Raised, NotReady, Failed };
    StarUp TryStarUp();
    // The bounds every attribute is kept in.
    static constexpr int32_t AttributeMax = 99999999;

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
    // The confirmation of finished task `id` as one step, written at once:
    // its new record and, when it succeeded, its rewards with "buff.failcount"
    // back to 0; when it failed, "buff.failcount" one higher. Returns the new
    // "buff.failcount", or -1 when a read or the write failed: nothing was
    // stored then, and no hook ran.
    int32_t ConfirmTask(int32_t id, const TaskRecord& record, bool succeeded, const TaskRewards& rewards);

    // Any thread. Called with the new value whenever "clothes.current" is
    // written; the shell registers the model's clothes switch here (state/
    // does not know the model). Null removes it.
    static void SetClothesHandler(std::function<void(int32_t)> handler);

    // Asks the next start to wipe the game data; false when the marker could
    // not be made (logged).
    bool CreateResetMarker();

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
    // The star cap for a star count, saturated to 32 bits.
    static int32_t CapForStars(int32_t stars);
    // The store of a first run: "data.version" and the starting attributes,
    // in one write. False, with the store's reason in `error`, when that
    // write failed: the store then holds nothing.
    bool Seed(std::string& error);
    // A store of an older release replaced by the starting attributes with
    // the bonus its clothes earned, its login and "data.version", in one
    // write. False, with the store's reason in `error`, when that write
    // failed: the store is then as it was.
    bool Migrate(std::string& error);
    // The bytes `value` is stored as under `key` ("cookies" protected); none
    // when it must not be stored.
    std::optional<std::string> StoredForm(const std::string& key, const std::string& value);

    // Lock order: m_changeMutex, then m_configMutex. The table's own lock is
    // held only to read or swap it, never over the slow file work, so the
    // main loop's reads never wait for a disk sync.
    mutable std::mutex m_configMutex;
    ConfigTable m_config;
    std::mutex m_changeMutex;
    std::shared_ptr<GameData> m_gameData;
    std::mutex m_gameMutex;
};
