/*
 * Keeps the buff state behind a lazily created singleton and refreshes its network part on a
 * worker thread. WorkerLoop calls UpdateBuffs once per RefreshPeriod of the clock, or at once
 * after the clock goes back; UpdateBuffs reads cookies and user agent from DataManager and runs
 * FetchDynamic, FetchRoomStatus and FetchMedal in turn. Each fetch parses its whole reply before
 * writing through UpdateState, so a reply that fails to parse only clears its own flag. The
 * Monday, birthday, fail and legacy buffs are worked out when asked, from the clock and
 * DataManager.
 */
#include "game/BuffManager.h"

#include <pthread.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/EventSink.h"
#include "base/Log.h"
#include "bilibili/JsonRead.h"
#include "bilibili/PlatformAccounts.h"
#include "bilibili/PlatformText.h"
#include "bilibili/WbiSign.h"
#include "state/DataManager.h"

namespace {

using namespace std::chrono_literals;

// g_instance is read without the lock on the fast path; g_instanceMutex serializes creation and
// destruction.
std::mutex g_instanceMutex;
std::atomic<BuffManager*> g_instance{nullptr};
// Set for good by DestroyInstance, so a late GetInstance throws instead of building a second
// instance.
bool g_destroyed = false;  // guarded by g_instanceMutex

// Seconds between refreshes, measured on the clock from SetClock.
constexpr std::time_t RefreshPeriod = 10;
// A post counts for the dynamic buff for 14400 s, that is 4 hours, after its publish time.
constexpr int64_t DynamicWindow = 14400;

// A medal wall entry, read whole before any of it is applied.
struct MedalEntry {
    int64_t targetId;
    int32_t level;
    int64_t guardLevel;
};

// The uid the medal wall is asked for: the account the cookies belong to
// ("DedeUserID"), so that a uid stored for another login is not used; the
// stored uid only when the cookies name none. An account number, or empty.
std::string MedalUid(DataManager& data, const std::string& cookies)
{
    std::string stored = data.GetString("uid", "");
    std::string_view fromCookies = FindCookieValue(cookies, "DedeUserID", IsAsciiDigit);
    // The cookie value wins over the stored one; when it is present but not an account id, nothing
    // is used, not even a valid stored uid.
    if (!fromCookies.empty()) {
        if (!IsAccountId(fromCookies)) {
            Log(LogWarn, "[BuffManager]The cookies' DedeUserID is not an account number, not used");
            return {};
        }
        std::string uid(fromCookies);
        // Written back only when it differs, so the store follows the account the cookies belong
        // to.
        if (uid != stored) data.SetString("uid", uid);
        return uid;
    }
    // An empty stored uid falls through and is returned empty, which FetchMedal treats as no uid.
    if (!stored.empty() && !IsAccountId(stored)) {
        Log(LogWarn, "[BuffManager]Stored uid is not a number, not used");
        return {};
    }
    return stored;
}

}  // namespace

// The clock is NowSeconds until SetClock replaces it.
BuffManager::BuffManager() : m_clock(NowSeconds) {}

BuffManager::~BuffManager()
{
    StopWorker();
}

BuffManager* BuffManager::GetInstance()
{
    // Fast path without the lock: this acquire load pairs with the release store below, so a
    // caller that sees the pointer also sees the constructed instance.
    if (BuffManager* instance = g_instance.load(std::memory_order_acquire)) return instance;
    std::lock_guard lock(g_instanceMutex);
    // Checked again under the lock, since another thread may have created the instance between the
    // first load and the lock.
    if (BuffManager* instance = g_instance.load(std::memory_order_acquire)) return instance;
    if (g_destroyed) {
        Log(LogError, "[BuffManager]Used after exit");
        throw std::runtime_error("BuffManager used after exit");
    }
    auto* instance = new BuffManager();
    instance->StartWorker();
    // Published only after StartWorker, so no caller gets an instance whose worker start has not
    // yet been tried.
    g_instance.store(instance, std::memory_order_release);
    return instance;
}

void BuffManager::DestroyInstance()
{
    std::lock_guard lock(g_instanceMutex);
    g_destroyed = true;
    // exchange clears the pointer before delete and deleting null does nothing, so a second call
    // deletes nothing; the destructor joins the worker through StopWorker.
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

void BuffManager::StartWorker()
{
    std::lock_guard lock(m_workerMutex);
    // A joinable thread is a worker already started and not yet joined, so a second start is
    // ignored.
    if (m_worker.joinable()) return;
    {
        std::lock_guard wake(m_wakeMutex);
        // Cleared before the thread starts, so StopWorker does not take an earlier worker's exit
        // for this one's.
        m_workerExited = false;
    }
    // Set before the thread exists, so WorkerLoop's first check does not see false and exit at
    // once.
    m_running = true;
    try {
        m_worker = std::thread([this] { WorkerLoop(); });
        pthread_setname_np(m_worker.native_handle(), "zibu-buffs");
    } catch (const std::system_error& e) {
        // Thread creation failed: the flag goes back to false and the buffs keep their values.
        m_running = false;
        Log(LogError, "[BuffManager]Cannot start the worker: %s", e.what());
    }
}

void BuffManager::StopWorker()
{
    std::lock_guard lock(m_workerMutex);
    {
        std::lock_guard wake(m_wakeMutex);
        // Written under m_wakeMutex so the worker cannot check its wait predicate, miss this
        // change and then sleep through the notify.
        m_running = false;
    }
    m_wake.notify_all();
    // Also closes the kept-alive connections of a worker that is not running.
    m_api.Abort();
    m_live.Abort();
    // No thread to join, for instance after a failed StartWorker; the Abort calls above have still
    // run.
    if (!m_worker.joinable()) return;
    // A request in flight ends when its connection is shut; shut them again
    // until the worker is out, so that a request that began just after the
    // first shut ends too.
    std::unique_lock wake(m_wakeMutex);
    // Each 50 ms without m_workerExited, the lock is dropped and both connections are aborted
    // again, so Abort never runs under m_wakeMutex.
    while (!m_wake.wait_for(wake, 50ms, [this] { return m_workerExited; })) {
        wake.unlock();
        m_api.Abort();
        m_live.Abort();
        wake.lock();
    }
    wake.unlock();
    m_worker.join();
}

void BuffManager::WorkerLoop()
{
    // Zero makes the first pass refresh at once, since a real clock is far past RefreshPeriod
    // seconds.
    std::time_t last = 0;
    while (m_running) {
        std::time_t now = Now();
        // A wall clock set back must not hold the refreshes up until it
        // catches up again.
        if (now - last >= RefreshPeriod || now < last) {
            // Example: with last 100, now 110 refreshes and now 105 waits; now 90, after the clock
            // moved back, refreshes and starts the period again from 90.
            last = now;
            // Errors are logged and swallowed so a bad refresh does not end the thread; the next
            // try comes a period later.
            try {
                UpdateBuffs();
            } catch (const std::exception& e) {
                Log(LogError, "[BuffManager]Update failed: %s", e.what());
            } catch (...) {
                Log(LogError, "[BuffManager]Update failed");
            }
        }
        std::unique_lock wake(m_wakeMutex);
        // Waits on the steady clock, so a wall-clock change does not stretch the one-second tick;
        // StopWorker's notify ends it early.
        m_wake.wait_until(wake, std::chrono::steady_clock::now() + 1s, [this] { return !m_running; });
    }
    LogInfo("[BuffManager]Worker exit");
    {
        // Set under the lock and notified so StopWorker's timed wait sees the exit before it
        // joins.
        std::lock_guard wake(m_wakeMutex);
        m_workerExited = true;
    }
    m_wake.notify_all();
}

void BuffManager::UpdateBuffs()
{
    auto start = std::chrono::steady_clock::now();
    DataManager* data = DataManager::GetInstance();
    std::string cookies = data->GetString("cookies", "");
    std::string agent = data->GetString("user-agent", "");
    // Without cookies nothing is fetched and the state keeps its values, but the panel still gets
    // UPDATE.
    if (!cookies.empty()) {
        PlatformHeaders headers{{"cookie", cookies}, {"User-Agent", agent}};
        FetchDynamic(headers);
        FetchRoomStatus(headers);
        FetchMedal(headers);
        auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (cost >= 1500ms)
            LogInfo("[BuffManager]Update buffs status cost=%lldms", static_cast<long long>(cost.count()));
    }
    PublishEvent("UPDATE");
}

void BuffManager::FetchDynamic(const PlatformHeaders& headers)
{
    PlatformReply reply =
        m_api.Get("/x/polymer/web-dynamic/v1/feed/space?host_mid=" + std::to_string(StreamerUid()), headers);
    // No answer or a non-200 status clears the dynamic flag but keeps latestPostTime.
    if (!reply.answered || reply.status != 200) {
        UpdateState([](State& s) { s.dynamic = false; });
        return;
    }
    int64_t code = 0;
    int64_t posted = 0;
    try {
        nlohmann::json body = ParseJsonBody(reply.body);
        code = ReadInt(body, "code");
        if (code == 0) {
            auto data = body.find("data");
            if (data != body.end() && !data->is_null()) {
                if (!data->is_object()) throw JsonReadError("\"data\" is not an object");
                auto items = data->find("items");
                if (items != data->end() && !items->is_null()) {
                    auto publishTime = [](const nlohmann::json& item) {
                        return ReadInt(Member(Member(item, "modules"), "module_author"), "pub_ts");
                    };
                    // The later publish time of the first two items is used; an empty list leaves
                    // posted at 0.
                    if (items->is_array() && !items->empty()) {
                        posted = publishTime((*items)[0]);
                        if (items->size() > 1) posted = std::max(posted, publishTime((*items)[1]));
                    } else if (!(items->is_array() || (items->is_object() && items->empty()))) {
                        throw JsonReadError("\"items\" is neither a list nor empty");
                    }
                }
            }
        }
    } catch (const std::exception&) {
        UpdateState([](State& s) { s.dynamic = false; });
        Log(LogError, "[BuffManager]Parse dynamic response failed");
        return;
    }
    // A non-zero platform code leaves every field as it was.
    if (code != 0) {
        Log(LogWarn, "[BuffManager]Fetch dynamic failed code %lld", static_cast<long long>(code));
        return;
    }
    std::time_t now = Now();
    bool newer = false;
    // Example: latestPostTime 1000 and posted 1200 raise it to 1200; with now 15000, 15000 − 1200
    // = 13800 ≤ 14400 sets dynamic. A posted time at or below the stored one keeps the stored
    // value.
    UpdateState([&](State& s) {
        if (posted > s.latestPostTime) {
            s.latestPostTime = posted;
            newer = true;
        }
        if (now - s.latestPostTime <= DynamicWindow) s.dynamic = true;
    });
    if (newer) LogInfo("[BuffManager]Latest dynamic posted: %lld", static_cast<long long>(posted));
}

void BuffManager::FetchRoomStatus(const PlatformHeaders& headers)
{
    nlohmann::json params{{"mid", StreamerUid()}};
    PlatformReply reply = m_live.Get(BuildRequestTarget("/room/v1/Room/getRoomInfoOld?", params, nullptr), headers);
    // No answer or a non-200 status clears the live flag.
    if (!reply.answered || reply.status != 200) {
        UpdateState([](State& s) { s.live = false; });
        Log(LogError, "[BuffManager]Fetch room info failed");
        return;
    }
    int64_t code = 0;
    bool live = false;
    try {
        nlohmann::json body = ParseJsonBody(reply.body);
        code = ReadInt(body, "code");
        // Only liveStatus 1 counts as live; any other value, and a non-zero code, store false
        // below.
        if (code == 0) live = ReadInt(Member(body, "data"), "liveStatus") == 1;
    } catch (const std::exception& e) {
        UpdateState([](State& s) { s.live = false; });
        Log(LogError, "[BuffManager]Parse room info failed %s", e.what());
        return;
    }
    if (code != 0) Log(LogWarn, "[BuffManager]Fetch room status failed %lld", static_cast<long long>(code));
    UpdateState([live](State& s) { s.live = live; });
}

void BuffManager::FetchMedal(const PlatformHeaders& headers)
{
    DataManager* data = DataManager::GetInstance();
    std::string uid = MedalUid(*data, data->GetString("cookies", ""));
    if (uid.empty()) {
        Log(LogWarn, "[BuffManager]No valid uid");
        return;
    }
    nlohmann::json params{{"target_id", uid}};
    PlatformReply reply =
        m_live.Get(BuildRequestTarget("/xlive/web-ucenter/user/MedalWall?", params, nullptr), headers);
    if (!reply.answered || reply.status != 200) {
        UpdateState([](State& s) { s.guard = false; });
        Log(LogError, "[BuffManager]Fetch medal info failed");
        return;
    }
    int64_t code = 0;
    std::vector<MedalEntry> entries;
    try {
        nlohmann::json body = ParseJsonBody(reply.body);
        code = ReadInt(body, "code");
        if (code == 0) {
            const nlohmann::json* list = nullptr;
            // A list is read only when data and its list member are both there; data present but
            // neither null nor an object refuses the reply.
            if (HasMember(body, "data") && HasMember(body["data"], "list")) list = &body["data"]["list"];
            else if (HasMember(body, "data") && !body["data"].is_null() && !body["data"].is_object())
                throw JsonReadError("\"data\" is not an object");
            if (list && !list->is_null()) {
                if (!list->is_array()) throw JsonReadError("\"list\" is not a list");
                for (const nlohmann::json& entry : *list) {
                    int64_t level = ReadInt(Member(entry, "uinfo_medal"), "level");
                    // Checked before the narrowing cast to int32_t; one entry out of range refuses
                    // the whole reply.
                    if (level < INT32_MIN || level > INT32_MAX) throw JsonReadError("\"level\" out of range");
                    // Entries are collected first, so a parse error partway through the list
                    // applies none of them.
                    entries.push_back(MedalEntry{ReadInt(Member(entry, "medal_info"), "target_id"),
                                                 static_cast<int32_t>(level),
                                                 ReadInt(Member(entry, "uinfo_medal"), "guard_level")});
                }
            }
        }
    } catch (const std::exception& e) {
        UpdateState([](State& s) { s.guard = false; });
        Log(LogError, "[BuffManager]Parse medal info failed %s", e.what());
        return;
    }
    // A non-zero code clears the guard flag, unlike the dynamic fetch, and keeps the medal level.
    if (code != 0) {
        Log(LogWarn, "[BuffManager]Fetch medal failed %lld", static_cast<long long>(code));
        UpdateState([](State& s) { s.guard = false; });
        return;
    }
    const int64_t streamer = StreamerUid();
    // Only entries for StreamerUid change the state: each sets medalLevel, so the last match wins,
    // and one with a guard level above 0 sets guard; no match leaves both as they were.
    UpdateState([&](State& s) {
        for (const MedalEntry& entry : entries) {
            if (entry.targetId != streamer) continue;
            s.medalLevel = entry.level;
            if (entry.guardLevel > 0) s.guard = true;
        }
    });
}

void BuffManager::SetClock(SecondsClock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

std::time_t BuffManager::Now()
{
    SecondsClock clock;
    {
        std::lock_guard lock(m_mutex);
        // The clock is copied under the lock and called after it is released, so a replaced clock
        // never runs while m_mutex is held.
        clock = m_clock;
    }
    return clock();
}

bool BuffManager::LocalTime(std::tm& out)
{
    std::time_t now = Now();
    // localtime_r fills the caller's tm, so threads do not share the static buffer of localtime.
    return localtime_r(&now, &out) != nullptr;
}

bool BuffManager::IsMonday()
{
    std::tm local{};
    return LocalTime(local) && local.tm_wday == 1;
}

bool BuffManager::IsBirthday()
{
    std::tm local{};
    // tm_mon counts from 0, so 10 is November; the date is the local one of the clock.
    return LocalTime(local) && local.tm_mon == 10 && local.tm_mday == 25;
}

bool BuffManager::HasFailBuff()
{
    // True from a stored count of 2 upward.
    return DataManager::GetInstance()->GetInt("buff.failcount", 0) > 1;
}

bool BuffManager::HasLegacyBuff()
{
    return DataManager::GetInstance()->GetInt("legacy", 0) > 0;
}

std::vector<std::string> BuffManager::GetActiveBuffs()
{
    // One copy of the fields, so the three network flags come from the same moment; the other four
    // buffs are worked out during this call.
    State state = GetState();
    std::vector<std::string> names;
    if (state.live) names.emplace_back("live");
    if (state.dynamic) names.emplace_back("dynamic");
    if (state.guard) names.emplace_back("guard");
    if (HasFailBuff()) names.emplace_back("fail");
    if (IsMonday()) names.emplace_back("monday");
    if (IsBirthday()) names.emplace_back("birthday");
    if (HasLegacyBuff()) names.emplace_back("legacy");
    return names;
}

BuffManager::State BuffManager::GetState()
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void BuffManager::UpdateState(const std::function<void(State&)>& change)
{
    std::lock_guard lock(m_mutex);
    change(m_state);
}

bool BuffManager::IsLive() { return GetState().live; }
bool BuffManager::IsDynamic() { return GetState().dynamic; }
bool BuffManager::IsGuard() { return GetState().guard; }
int32_t BuffManager::GetMedalLevel() { return GetState().medalLevel; }
int64_t BuffManager::GetLatestPostTime() { return GetState().latestPostTime; }
