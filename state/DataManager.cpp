#include "state/DataManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/AppPaths.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/Saturate.h"
#include "platform/DataProtection.h"
#include "platform/Services.h"
#include "state/ConfigFile.h"
#include "state/GameData.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t ExpPerExcessPoint = 26500;
constexpr int32_t StarPrice = 53;
const char* const MainAttributes[] = {"speed", "endurance", "strength", "will", "intellect"};
// What a first run starts with, and what a migration adds its bonus to.
const std::pair<const char*, int32_t> StartingAttributes[] = {
    {"speed", 2}, {"strength", 1}, {"endurance", 1}, {"will", 3}, {"intellect", 4}};
const char* const CookiesKey = "cookies";

std::mutex g_instanceMutex;
std::atomic<DataManager*> g_instance{nullptr};
bool g_destroyed = false;                        // guarded by g_instanceMutex
std::optional<DataStartFailure> g_startFailure;  // guarded by g_instanceMutex

// Records why the start-up that runs now fails; under g_instanceMutex.
bool StartFails(fs::path path, std::string reason, int line = 0, int column = 0)
{
    g_startFailure = DataStartFailure{std::move(path), std::move(reason), line, column};
    return false;
}

platform::DataProtection* Protection()
{
    return platform::HasServices() ? platform::Get().dataProtection.get() : nullptr;
}

}  // namespace

// The writes of one step of the game (a purchase, a star-up, a task record,
// a confirmation with its rewards), stored together as one batch when the
// step ends: a process killed half way through leaves the store as it was
// before the step or after it, never between. The step reads its own writes
// back, so a rule that adds to a key twice (the experience of a purchase and
// of a converted excess) sees the first change. Used under the game lock.
class DataManager::GameStep {
public:
    explicit GameStep(GameData& store) : m_store(store) {}

    GameData::ReadResult ReadInt(const std::string& key, int32_t& value, std::string* error = nullptr) const
    {
        for (const auto& [written, newValue] : m_writes) {
            if (written == key) {
                value = newValue;
                return GameData::ReadResult::Found;
            }
        }
        return m_store.ReadInt(key, value, error);
    }
    void PutInt(const std::string& key, int32_t value)
    {
        for (auto& [written, newValue] : m_writes) {
            if (written == key) {
                newValue = value;
                return;
            }
        }
        m_writes.emplace_back(key, value);
    }
    // One synchronous write of everything the step changed.
    bool Commit() { return m_writes.empty() || m_store.PutInts(m_writes); }

private:
    GameData& m_store;
    std::vector<std::pair<std::string, int32_t>> m_writes;
};

DataManager* DataManager::GetInstance()
{
    if (DataManager* instance = g_instance.load(std::memory_order_acquire)) return instance;
    std::lock_guard lock(g_instanceMutex);
    if (DataManager* instance = g_instance.load(std::memory_order_acquire)) return instance;
    if (g_destroyed) {
        // Something still runs after the exit-time destruction: refuse rather
        // than open a second store behind the program's back.
        Log(LogError, "[DataManager]Used after exit");
        throw std::runtime_error("DataManager used after exit");
    }
    auto* instance = new DataManager();
    bool ok = false;
    g_startFailure.reset();
    try {
        ok = instance->Init();
    } catch (const std::exception& e) {
        Log(LogError, "[DataManager]Start-up stopped: %s", e.what());
        StartFails(AppDataPath(""), e.what());
    }
    if (!ok) {
        instance->Release();
        delete instance;
        Log(LogError, "Failed to initialize DataManager");
        throw std::runtime_error("Failed to initialize DataManager");
    }
    g_instance.store(instance, std::memory_order_release);
    return instance;
}

std::optional<DataStartFailure> DataManager::LastStartFailure()
{
    std::lock_guard lock(g_instanceMutex);
    return g_startFailure;
}

void DataManager::DestroyInstance(SettingsOnExit settings)
{
    std::lock_guard lock(g_instanceMutex);
    g_destroyed = true;
    DataManager* instance = g_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (!instance) return;
    if (settings == SettingsOnExit::Save) instance->SaveConfig();
    instance->Release();
    delete instance;
}

void DataManager::Release()
{
    m_gameData.reset();
    m_config = ConfigTable();
}

bool DataManager::Init()
{
    std::error_code ec;

    // 1. The settings file.
    fs::path configPath = AppDataPath("/zibu.toml");
    bool configExists = fs::exists(configPath, ec);
    if (ec) {
        Log(LogError, "[DataManager]Cannot look for the config file: %s", ec.message().c_str());
        return StartFails(configPath, ec.message());
    }
    if (configExists) {
        ConfigFile::ParseFailure parse;
        std::optional<toml::table> table = ConfigFile::Load(configPath, &parse);
        if (!table) return StartFails(configPath, parse.reason, parse.line, parse.column);
        m_config = ConfigTable(std::move(*table));
        // A file edited by hand may hold what the panel would refuse.
        m_config.KeepWithinBounds();
    } else {
        if (AtomicWriteResult written = WriteFileAtomically(configPath, ""); !written) {
            LogInfo("Failed to create config file: %s", configPath.c_str());
            return StartFails(configPath, std::error_code(written.error, std::generic_category()).message());
        }
        LogWide(LogLevelInfo, L"Created config file: %ls", (AppDataFolder + L"/zibu.toml").c_str());
    }

    // 2. A reset asked for by the previous run. The marker goes last, so a
    // reset that fails half-way is done again at the next start.
    fs::path marker = AppDataPath("/.reset");
    fs::path legacyFile = AppDataPath("/zibu.dat");
    fs::path storeFolder = AppDataPath("/GameData");
    bool reset = fs::exists(marker, ec);
    if (!ec && reset) {
        fs::remove(legacyFile, ec);
        if (!ec) fs::remove_all(storeFolder, ec);
        if (!ec) fs::remove(marker, ec);
        if (!ec) Log(LogLevelInfo, "[DataManager]Data reseted due to marker");
    }
    if (ec) {
        Log(LogError, "[DataManager]Failed to reset data: %s", ec.message().c_str());
        return StartFails(storeFolder, ec.message());
    }

    // 3. A legacy file is imported when the store opens, and removed once
    // its import is stored.
    bool legacyExists = fs::exists(legacyFile, ec);
    if (ec) {
        Log(LogError, "[DataManager]Cannot look for the game data: %s", ec.message().c_str());
        return StartFails(storeFolder, ec.message());
    }

    // 4, 5. The store, with the legacy import: an import that could not be
    // stored keeps the file for the next start, and ends this one.
    m_gameData = std::make_shared<GameData>(storeFolder, legacyFile);
    if (!m_gameData->IsOpen() || m_gameData->LegacyFileStuck()) {
        Log(LogError, "[DataManager]Failed to initialize GameData");
        return StartFails(storeFolder, m_gameData->Failure());
    }

    // 6. A first run: no legacy file and a store that holds nothing, either
    // new or one whose seeding a killed first start never stored (the store's
    // files appear before its first write). The seed is one write with
    // "data.version" in it, so a store is either empty or whole.
    // A store that cannot be read through is not empty: it is never seeded
    // over, and the steps below refuse to write what they cannot read.
    std::string error;
    if (!legacyExists && m_gameData->HoldsAnyKey() == GameData::ReadResult::Missing) {
        // A seed that failed leaves the store empty, seeded at the next start;
        // nothing else may write into it meanwhile: a session in a store
        // without "data.version" would be taken for an older release's at the
        // next start and migrated away.
        if (!Seed(error)) {
            Log(LogError, "[DataManager]Failed to seed the store: %s", error.c_str());
            return StartFails(storeFolder, error);
        }
        return true;
    }

    // 7. A store of an older release. A version that cannot be read is not
    // taken for a missing one: the migration would wipe a good store. A
    // migration that failed leaves the store as it was, migrated at the next
    // start; a session written into it meanwhile would be wiped then.
    int32_t version = 0;
    if (m_gameData->ReadInt("data.version", version, &error) == GameData::ReadResult::Failed) {
        Log(LogError, "[DataManager]Cannot read data.version: %s", error.c_str());
        return StartFails(storeFolder, error);
    }
    if (version == 0 && !Migrate(error)) {
        Log(LogError, "[DataManager]Failed to migrate the store: %s", error.c_str());
        return StartFails(storeFolder, error);
    }

    // 8. Brings every attribute back into its bounds. After the migration,
    // which replaces them all, so that a failed one has written nothing.
    for (const char* name : MainAttributes) AddAttribute(name, 0);
    return true;
}

bool DataManager::Seed(std::string& error)
{
    // Within every bound and cap: stored as they are.
    GameData::Batch batch;
    batch.PutInt("data.version", 1);
    for (const auto& [name, value] : StartingAttributes) batch.PutInt(std::string("attr.") + name, value);
    return m_gameData->Write(batch, &error);
}

bool DataManager::Migrate(std::string& error)
{
    int32_t bonus = 1;
    if (GetInt("clothes.2.active", 0) > 0) bonus = 3;
    else if (GetInt("clothes.1.active", 0) > 0) bonus = 2;
    // Protected cookies are carried over as stored: a key that cannot be
    // reached right now must not turn the login into an empty string for good.
    std::string storedCookies;
    bool cookiesStayProtected = false;
    if (m_gameData->GetString(CookiesKey, storedCookies)) {
        platform::DataProtection* protection = Protection();
        cookiesStayProtected = protection && protection->IsProtected(storedCookies);
    }
    std::string cookies = cookiesStayProtected ? std::string() : GetString(CookiesKey, "");
    std::string userAgent = GetString("user-agent", "");

    // The drop and the new store in one write: a migration killed half way
    // leaves the old store, migrated again at the next start, never one
    // without the login or with part of the bonus.
    GameData::Batch batch;
    batch.DropAll();
    // Starting values plus at most 3: within every bound and cap.
    for (const auto& [name, value] : StartingAttributes) batch.PutInt(std::string("attr.") + name, value + bonus);
    batch.PutInt("legacy", 1);
    if (cookiesStayProtected) {
        batch.PutString(CookiesKey, storedCookies);
    } else if (std::optional<std::string> stored = StoredForm(CookiesKey, cookies)) {
        batch.PutString(CookiesKey, *stored);
    }
    batch.PutString("user-agent", userAgent);
    batch.PutInt("data.version", 1);
    return m_gameData->Write(batch, &error);
}

bool DataManager::CreateResetMarker()
{
    std::wstring widePath = AppDataFolder + L"/.reset";
    fs::path path = AppDataPath("/.reset");
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    AtomicWriteResult result = WriteFileAtomically(path, "");
    if (result) {
        LogWide(LogDebug, L"[DataManager]Created marker file: %ls", widePath.c_str());
        return true;
    }
    LogWide(LogError, L"[DataManager]Failed to create marker file: %ls", widePath.c_str());
    // The line above is the one every release wrote; this one says which
    // file could not be made and why.
    if (result.failed == AtomicWriteResult::Step::OpenTemp) {
        Log(LogError, "[DataManager]Cannot open %s for writing: %s", AtomicTempPath(path).c_str(),
            std::strerror(result.error));
    } else {
        Log(LogError, "[DataManager]Cannot write %s: %s", path.c_str(), std::strerror(result.error));
    }
    return false;
}

// ---------------------------------------------------------------------------
// Store values

int32_t DataManager::GetInt(const std::string& key, int32_t defaultValue)
{
    int32_t value = defaultValue;
    return m_gameData->GetInt(key, value) ? value : defaultValue;
}

bool DataManager::SetInt(const std::string& key, int32_t value)
{
    if (!m_gameData->PutInt(key, value)) return false;
    OnIntChanged(key, value);
    return true;
}

namespace {
std::mutex g_clothesMutex;
std::function<void(int32_t)> g_clothesHandler;
}  // namespace

void DataManager::SetClothesHandler(std::function<void(int32_t)> handler)
{
    std::lock_guard lock(g_clothesMutex);
    g_clothesHandler = std::move(handler);
}

void DataManager::OnIntChanged(const std::string& key, int32_t value)
{
    if (key != "clothes.current") return;
    // Called outside the mutex: the switch takes the model lock.
    std::function<void(int32_t)> handler;
    {
        std::lock_guard lock(g_clothesMutex);
        handler = g_clothesHandler;
    }
    if (handler) handler(value);
}

std::string DataManager::GetString(const std::string& key, const std::string& defaultValue)
{
    std::string stored;
    if (!m_gameData->GetString(key, stored)) return defaultValue;
    if (key != CookiesKey) return stored;

    platform::DataProtection* protection = Protection();
    if (protection && !protection->IsProtected(stored)) {
        // Written in the clear by an older release; protected at its next write.
        return stored;
    }
    std::optional<std::string> plain = protection ? protection->Unprotect(stored) : std::nullopt;
    if (!plain) {
        Log(LogWarn, "[DataManager]Stored cookies cannot be unprotected, a new login is needed");
        return "";
    }
    return *plain;
}

bool DataManager::SetString(const std::string& key, const std::string& value)
{
    std::optional<std::string> stored = StoredForm(key, value);
    return stored && m_gameData->PutString(key, *stored);
}

std::optional<std::string> DataManager::StoredForm(const std::string& key, const std::string& value)
{
    if (key != CookiesKey) return value;
    platform::DataProtection* protection = Protection();
    std::optional<std::string> sealed = protection ? protection->Protect(value) : std::nullopt;
    if (sealed) return sealed;
    Log(LogError, "[DataManager]Failed to protect cookies, not stored");
    // An empty value holds no secret: a logout still clears the login.
    if (value.empty()) return std::string();
    return std::nullopt;
}

float DataManager::GetFloat(const std::string& key, float defaultValue)
{
    float value = defaultValue;
    return m_gameData->GetFloat(key, value) ? value : defaultValue;
}

namespace {

void PutTaskRecord(std::vector<std::pair<std::string, int32_t>>& writes, int32_t id, const TaskRecord& record)
{
    std::string prefix = "task." + std::to_string(id);
    writes.emplace_back(prefix + ".start_time", record.start_time);
    writes.emplace_back(prefix + ".end_time", record.end_time);
    writes.emplace_back(prefix + ".success", record.success);
    writes.emplace_back(prefix + ".status", record.status);
    writes.emplace_back(prefix + ".cost_snapshot", record.cost_snapshot);
}

}  // namespace

bool DataManager::SaveTaskRecord(int32_t id, int32_t start_time, int32_t end_time, int32_t success, int32_t status,
                                 int32_t cost_snapshot)
{
    // The five fields in one write: a record is never stored half new, such
    // as a running status with the start time of an earlier run.
    std::vector<std::pair<std::string, int32_t>> writes;
    PutTaskRecord(writes, id, TaskRecord{start_time, end_time, success, status, cost_snapshot});
    return m_gameData->PutInts(writes);
}

TaskRecord DataManager::LoadTaskRecord(int32_t id)
{
    std::string prefix = "task." + std::to_string(id);
    TaskRecord record;
    m_gameData->GetInt(prefix + ".start_time", record.start_time);
    m_gameData->GetInt(prefix + ".end_time", record.end_time);
    m_gameData->GetInt(prefix + ".success", record.success);
    m_gameData->GetInt(prefix + ".status", record.status);
    m_gameData->GetInt(prefix + ".cost_snapshot", record.cost_snapshot);
    return record;
}

// ---------------------------------------------------------------------------
// Settings

namespace {
std::mutex g_changeHookMutex;
std::function<void()> g_beforeChangeTurn;
}  // namespace

void DataManager::SetBeforeChangeTurnHook(std::function<void()> hook)
{
    std::lock_guard lock(g_changeHookMutex);
    g_beforeChangeTurn = std::move(hook);
}

bool DataManager::ChangeConfig(const std::function<void(ConfigTable&)>& change, const std::function<void()>& applied)
{
    std::function<void()> beforeTurn;
    {
        std::lock_guard lock(g_changeHookMutex);
        beforeTurn = g_beforeChangeTurn;
    }
    if (beforeTurn) beforeTurn();
    std::lock_guard changeLock(m_changeMutex);
    ConfigTable next;
    std::string text;
    try {
        {
            std::lock_guard lock(m_configMutex);
            next = m_config;
        }
        if (change) change(next);
        // A name that cannot be written so that it reads back is left out of
        // `next` as well, so that a change leaves in memory what the file holds.
        std::string reason;
        std::optional<std::string> written = next.SerializeForFile(reason);
        if (!written) {
            Log(LogError, "[DataManager]Failed to write config: %s", reason.c_str());
            return false;
        }
        text = std::move(*written);
    } catch (const std::exception& e) {
        Log(LogError, "[DataManager]Failed to write config: %s", e.what());
        return false;
    }
    // The formatter ends the last line without a line break: a line a user
    // appends by hand would join it.
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (!ConfigFile::Save(AppDataPath("/zibu.toml"), text)) return false;
    if (change) {
        // What a getter added to the table meanwhile (a missing key with its
        // default) goes with the old table; the next read adds it again.
        std::lock_guard lock(m_configMutex);
        m_config = std::move(next);
    }
    if (applied) applied();
    return true;
}

bool DataManager::SaveConfig()
{
    return ChangeConfig({});
}

// ---------------------------------------------------------------------------
// Game rules

int32_t DataManager::CapForStars(int32_t stars)
{
    int64_t cap = (static_cast<int64_t>(stars) + 10) * 10;
    return static_cast<int32_t>(std::clamp<int64_t>(cap, 0, std::numeric_limits<int32_t>::max()));
}

bool DataManager::AddAttribute(const std::string& name, int32_t delta)
{
    std::lock_guard lock(m_gameMutex);
    GameStep step(*m_gameData);
    return AddAttributeLocked(step, name, delta) && step.Commit();
}

bool DataManager::AddAttributeLocked(GameStep& step, const std::string& name, int32_t delta)
{
    std::string key = "attr." + name;
    std::string error;
    int32_t old = 0;
    if (step.ReadInt(key, old, &error) == GameData::ReadResult::Failed) {
        Log(LogError, "[DataManager]Read %s failed: %s, not changed", key.c_str(), error.c_str());
        return false;
    }
    int64_t value = std::clamp<int64_t>(static_cast<int64_t>(old) + delta, 0, AttributeMax);

    if (name != "exp" && name != "buycnt") {
        int32_t stars = 0;
        if (step.ReadInt("starcnt", stars, &error) == GameData::ReadResult::Failed) {
            Log(LogError, "[DataManager]Read starcnt failed: %s, %s not changed", error.c_str(), key.c_str());
            return false;
        }
        int32_t cap = CapForStars(stars);
        if (value > cap) {
            // Cut to the cap only with its excess credited as experience in
            // the same step.
            int64_t excess = (value - cap) * ExpPerExcessPoint;
            if (!AddAttributeLocked(step, "exp", SaturateInt32(excess))) return false;
            value = cap;
        }
    }
    step.PutInt(key, static_cast<int32_t>(value));
    return true;
}

int32_t DataManager::GetAttribute(const std::string& name)
{
    int32_t value = 0;
    std::string error;
    if (m_gameData->ReadInt("attr." + name, value, &error) == GameData::ReadResult::Failed) {
        Log(LogError, "[DataManager]Get Attribute failed %s: %s", name.c_str(), error.c_str());
        return 0;
    }
    return value;
}

std::array<int32_t, 7> DataManager::GetAllAttributes()
{
    return {GetAttribute("speed"),     GetAttribute("endurance"), GetAttribute("strength"), GetAttribute("will"),
            GetAttribute("intellect"), GetAttribute("exp"),       GetAttribute("buycnt")};
}

int32_t DataManager::GetAttributeCap()
{
    return CapForStars(GetInt("starcnt", 0));
}

DataManager::StarUp DataManager::TryStarUp()
{
    std::lock_guard lock(m_gameMutex);
    GameStep step(*m_gameData);
    std::string error;
    for (const char* name : MainAttributes) {
        int32_t value = 0;
        std::string key = std::string("attr.") + name;
        if (step.ReadInt(key, value, &error) == GameData::ReadResult::Failed) {
            Log(LogError, "[DataManager]Read %s failed: %s, no star", key.c_str(), error.c_str());
            return StarUp::Failed;
        }
        if (value < StarPrice) return StarUp::NotReady;
    }
    for (const char* name : MainAttributes) {
        if (!AddAttributeLocked(step, name, -StarPrice)) return StarUp::Failed;
    }
    int32_t stars = 0;
    if (step.ReadInt("starcnt", stars, &error) == GameData::ReadResult::Failed) {
        Log(LogError, "[DataManager]Read starcnt failed: %s, no star", error.c_str());
        return StarUp::Failed;
    }
    step.PutInt("starcnt", SaturateInt32(static_cast<int64_t>(stars) + 1));
    return step.Commit() ? StarUp::Raised : StarUp::Failed;
}

bool DataManager::IsMainAttribute(const std::string& name)
{
    return std::any_of(std::begin(MainAttributes), std::end(MainAttributes),
                       [&](const char* main) { return name == main; });
}

int32_t DataManager::PurchaseCost(int32_t bought)
{
    if (bought >= 25) return 53000;
    if (bought < 0) bought = 0;
    // Rounded through a float, as the costs players know were computed.
    float cost = static_cast<float>(std::pow(1.41, bought) * 10.0);
    return static_cast<int32_t>(std::ceil(cost));
}

DataManager::Trade DataManager::BuyAttribute(const std::string& name)
{
    if (!IsMainAttribute(name)) return Trade::NotTradable;
    std::lock_guard lock(m_gameMutex);
    std::string error;
    int32_t value = 0, exp = 0, bought = 0, stars = 0;
    for (auto [key, out] :
         {std::pair{"attr." + name, &value}, std::pair{std::string("attr.exp"), &exp},
          std::pair{std::string("attr.buycnt"), &bought}, std::pair{std::string("starcnt"), &stars}}) {
        if (m_gameData->ReadInt(key, *out, &error) == GameData::ReadResult::Failed) {
            Log(LogError, "[DataManager]Read %s failed: %s, nothing bought", key.c_str(), error.c_str());
            return Trade::Failed;
        }
    }
    if (value >= CapForStars(stars)) return Trade::AtCap;
    int32_t cost = PurchaseCost(bought);
    if (exp < cost) return Trade::NotEnoughExp;
    GameStep step(*m_gameData);
    if (!AddAttributeLocked(step, name, 1) || !AddAttributeLocked(step, "exp", -cost) ||
        !AddAttributeLocked(step, "buycnt", 1) || !step.Commit())
        return Trade::Failed;
    return Trade::Done;
}

DataManager::Trade DataManager::RevertAttribute(const std::string& name, int32_t& bought, int32_t& lastCost)
{
    if (!IsMainAttribute(name)) return Trade::NotTradable;
    std::lock_guard lock(m_gameMutex);
    std::string error;
    int32_t value = 0;
    bought = 0;
    for (auto [key, out] : {std::pair{"attr." + name, &value}, std::pair{std::string("attr.buycnt"), &bought}}) {
        if (m_gameData->ReadInt(key, *out, &error) == GameData::ReadResult::Failed) {
            Log(LogError, "[DataManager]Read %s failed: %s, nothing reverted", key.c_str(), error.c_str());
            return Trade::Failed;
        }
    }
    // Nothing bought, or no point of this attribute left: a refund here would
    // pay experience for nothing.
    if (bought <= 0 || value <= 0) return Trade::NothingToRevert;
    lastCost = bought >= 26 ? 53000 : PurchaseCost(bought - 1);
    GameStep step(*m_gameData);
    if (!AddAttributeLocked(step, name, -1) || !AddAttributeLocked(step, "exp", lastCost / 2) ||
        !AddAttributeLocked(step, "buycnt", -1) || !step.Commit())
        return Trade::Failed;
    return Trade::Done;
}

int32_t DataManager::ConfirmTask(int32_t id, const TaskRecord& record, bool succeeded, const TaskRewards& rewards)
{
    int32_t failures = 0;
    {
        std::lock_guard lock(m_gameMutex);
        GameStep step(*m_gameData);
        std::string error;
        if (succeeded) {
            for (const auto& [name, value] : rewards.attributes) {
                if (!AddAttributeLocked(step, name, value)) return -1;
            }
            if (rewards.extraExp) {
                // At the state the rewards above leave.
                int32_t intellect = 0;
                int32_t stars = 0;
                if (step.ReadInt("attr.intellect", intellect, &error) == GameData::ReadResult::Failed ||
                    step.ReadInt("starcnt", stars, &error) == GameData::ReadResult::Failed) {
                    Log(LogError, "[DataManager]Read failed: %s, task %d not confirmed", error.c_str(), id);
                    return -1;
                }
                if (!AddAttributeLocked(step, "exp", rewards.extraExp(intellect, stars))) return -1;
            }
            if (!rewards.linkedKey.empty()) step.PutInt(rewards.linkedKey, 1);
        } else {
            int32_t stored = 0;
            if (step.ReadInt("buff.failcount", stored, &error) == GameData::ReadResult::Failed) {
                Log(LogError, "[DataManager]Read buff.failcount failed: %s, task %d not confirmed", error.c_str(), id);
                return -1;
            }
            failures = SaturateInt32(static_cast<int64_t>(stored) + 1);
        }
        step.PutInt("buff.failcount", failures);
        std::vector<std::pair<std::string, int32_t>> recordWrites;
        PutTaskRecord(recordWrites, id, record);
        for (const auto& [key, value] : recordWrites) step.PutInt(key, value);
        if (!step.Commit()) return -1;
    }
    // Outside the game lock: the clothes hook takes the model lock.
    if (succeeded && !rewards.linkedKey.empty()) OnIntChanged(rewards.linkedKey, 1);
    OnIntChanged("buff.failcount", failures);
    return failures;
}
