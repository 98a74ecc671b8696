#include "game/BuffManager.h"

#include <atomic>
#include <stdexcept>

#include "base/Log.h"
#include "state/DataManager.h"

namespace {

std::mutex g_instanceMutex;
std::atomic<BuffManager*> g_instance{nullptr};
bool g_destroyed = false;  // guarded by g_instanceMutex

}  // namespace

BuffManager::BuffManager() : m_clock([] { return std::time(nullptr); }) {}

BuffManager* BuffManager::GetInstance()
{
    if (BuffManager* instance = g_instance.load(std::memory_order_acquire)) return instance;
    std::lock_guard lock(g_instanceMutex);
    if (BuffManager* instance = g_instance.load(std::memory_order_acquire)) return instance;
    if (g_destroyed) {
        Log(LogError, "[BuffManager]Used after exit");
        throw std::runtime_error("BuffManager used after exit");
    }
    auto* instance = new BuffManager();
    g_instance.store(instance, std::memory_order_release);
    return instance;
}

void BuffManager::DestroyInstance()
{
    std::lock_guard lock(g_instanceMutex);
    g_destroyed = true;
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

void BuffManager::SetClock(Clock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

std::time_t BuffManager::Now()
{
    Clock clock;
    {
        std::lock_guard lock(m_mutex);
        clock = m_clock;
    }
    return clock();
}

bool BuffManager::LocalTime(std::tm& out)
{
    std::time_t now = Now();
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
    return LocalTime(local) && local.tm_mon == 10 && local.tm_mday == 25;
}

bool BuffManager::HasFailBuff()
{
    return DataManager::GetInstance()->GetInt("buff.failcount", 0) > 1;
}

bool BuffManager::HasLegacyBuff()
{
    return DataManager::GetInstance()->GetInt("legacy", 0) > 0;
}

std::vector<std::string> BuffManager::GetActiveBuffs()
{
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
