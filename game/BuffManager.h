// The buff state that multiplies the per-minute experience gain: the
// streamer's live and post flags, the user's guard membership and fan-medal
// level, plus four buffs that need no network. Any thread; the state is read
// and changed under one lock, which is never held while calling out.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class BuffManager {
public:
    struct State {
        int64_t latestPostTime = 0;  // seconds since the epoch
        bool live = false;
        bool dynamic = false;
        bool guard = false;
        int32_t medalLevel = 0;
    };
    using Clock = std::function<std::time_t()>;

    // The singleton, created on first use with every field zero or false.
    // After DestroyInstance it logs ERROR and throws std::runtime_error
    // ("BuffManager used after exit") instead of building a new one.
    static BuffManager* GetInstance();
    // Exit-time destruction, after the task scheduler has stopped and before
    // DataManager goes. Idempotent.
    static void DestroyInstance();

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

    // The wall clock of the weekday and date tests; tests replace it.
    void SetClock(Clock clock);

private:
    BuffManager();
    ~BuffManager() = default;
    std::time_t Now();
    bool LocalTime(std::tm& out);

    std::mutex m_mutex;
    State m_state;
    Clock m_clock;
};
