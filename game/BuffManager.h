// The buff state that multiplies the per-minute experience gain: the
// streamer's live and post flags, the user's guard membership and fan-medal
// level, plus four buffs that need no network. A worker refreshes the first
// four from the platform every 10 s, over one kept-alive connection per host.
// Any thread; the state is read and changed under one lock, which is never
// held across a request or while calling out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "bilibili/PlatformClient.h"

class BuffManager {
public:
    struct State {
        int64_t latestPostTime = 0;  // seconds since the epoch
        bool live = false;
        bool dynamic = false;
        bool guard = false;
        int32_t medalLevel = 0;
    };
    // The singleton, created on first use with every field zero or false and
    // its worker started (a worker that cannot start is logged; the buffs
    // then stay as they are). After DestroyInstance it logs ERROR and throws
    // std::runtime_error ("BuffManager used after exit") instead of building
    // a new one.
    static BuffManager* GetInstance();
    // Exit-time destruction: stops and joins the worker. After the task
    // scheduler has stopped and before DataManager goes. Idempotent.
    static void DestroyInstance();

    // One refresh: with platform cookies in the store, the post feed, the
    // live room and the medal wall are fetched in turn; then "UPDATE" goes to
    // the panel. Waits for the requests. The worker and the login route.
    void UpdateBuffs();

    // The worker: StopWorker wakes it at once, ends a request in flight and
    // joins it; StartWorker starts a stopped one again (tests). Any thread
    // but the worker's own.
    void StartWorker();
    void StopWorker();

    // The names of the active buffs, in the order "live", "dynamic", "guard",
    // "fail", "monday", "birthday", "legacy".
    std::vector<std::string> GetActiveBuffs();
    bool IsMonday();
    bool IsBirthday();  // 25 November, local time
    bool HasFailBuff();
    bool HasLegacyBuff();

    bool IsLive();
    bool IsDynamic();
    bool IsGuard();
    int32_t GetMedalLevel();
    int64_t GetLatestPostTime();
    // One consistent copy of the fields.
    State GetState();
    // One serialized compare-and-change step over the fields; `change` runs
    // under the lock and must not call out.
    void UpdateState(const std::function<void(State&)>& change);

    // The wall clock of the refresh period, the post age and the weekday and
    // date tests; tests replace it.
    void SetClock(SecondsClock clock);

private:
    BuffManager();
    ~BuffManager();
    std::time_t Now();
    bool LocalTime(std::tm& out);

    void WorkerLoop();
    void FetchDynamic(const PlatformHeaders& headers);
    void FetchRoomStatus(const PlatformHeaders& headers);
    void FetchMedal(const PlatformHeaders& headers);

    std::mutex m_mutex;  // guards m_state and m_clock
    State m_state;
    SecondsClock m_clock;

    PlatformClient m_api{EndpointRole::Api};
    PlatformClient m_live{EndpointRole::Live};

    std::mutex m_workerMutex;  // guards m_worker's start and join
    std::thread m_worker;
    std::atomic<bool> m_running{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;  // cuts the worker's sleep short when stopping
    bool m_workerExited = false;     // guarded by m_wakeMutex
};
