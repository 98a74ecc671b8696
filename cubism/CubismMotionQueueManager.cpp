/*
 * Keeps the entries of playing motions in insertion order, each held by unique_ptr so that its
 * address, which serves as its handle, stays put when the vector grows. StartMotion asks every
 * queued entry to fade out and appends the new one. DoUpdateMotion then turns that request into an
 * end time, steps each motion, forwards its fired events to the callback and drops finished
 * entries.
 */
#include "cubism/CubismMotionQueueManager.h"

#include "cubism/ACubismMotion.h"

namespace Csm {

const CubismMotionQueueEntryHandle InvalidMotionQueueEntryHandleValue = nullptr;

CubismMotionQueueManager::CubismMotionQueueManager() = default;
CubismMotionQueueManager::~CubismMotionQueueManager() = default;

CubismMotionQueueEntryHandle CubismMotionQueueManager::StartMotion(ACubismMotion* motion, csmBool autoDelete,
                                                                   csmFloat32 userTimeSeconds)
{
    if (motion == nullptr) return InvalidMotionQueueEntryHandleValue;
    // Everything already playing gives way to the new motion.
    for (auto& entry : m_entries) {
        if (entry->GetCubismMotion() == nullptr) continue;
        // This is only a request: the end time is set by the next DoUpdateMotion, and only once
        // the entry has started.
        entry->SetFadeOut(entry->GetCubismMotion()->GetFadeOutTime());
    }
    m_entries.push_back(std::make_unique<CubismMotionQueueEntry>(motion, autoDelete));
    return m_entries.back().get();
}

csmBool CubismMotionQueueManager::IsFinished() const { return m_entries.empty(); }

csmBool CubismMotionQueueManager::IsFinished(CubismMotionQueueEntryHandle handle) const
{
    CubismMotionQueueEntry* entry = GetCubismMotionQueueEntry(handle);
    // A handle that no longer names a queued entry, including InvalidMotionQueueEntryHandleValue,
    // counts as finished.
    return entry == nullptr || entry->IsFinished();
}

void CubismMotionQueueManager::StopAllMotions() { m_entries.clear(); }

CubismMotionQueueEntry* CubismMotionQueueManager::GetCubismMotionQueueEntry(CubismMotionQueueEntryHandle handle) const
{
    for (const auto& entry : m_entries) {
        if (entry.get() == handle) return entry.get();
    }
    return nullptr;
}

void CubismMotionQueueManager::SetEventCallback(CubismMotionEventFunction callback, void* customData)
{
    m_eventCallback = callback;
    m_eventCustomData = customData;
}

csmBool CubismMotionQueueManager::DoUpdateMotion(CubismModel* model, csmFloat32 userTimeSeconds)
{
    bool updated = false;
    // Index loop: a finished handler may start a motion on this queue.
    for (size_t i = 0; i < m_entries.size();) {
        CubismMotionQueueEntry* entry = m_entries[i].get();
        ACubismMotion* motion = entry->GetCubismMotion();
        if (motion == nullptr) {
            m_entries.erase(m_entries.begin() + i);
            continue;
        }
        // This runs again on every later update, but StartFadeOut keeps an end that is already
        // earlier, so the end is not pushed back.
        if (entry->IsTriggeredFadeOut() && entry->IsStarted())
            entry->StartFadeOut(entry->GetFadeOutSeconds(), userTimeSeconds);
        motion->UpdateParameters(model, entry, userTimeSeconds);
        updated = true;

        if (m_eventCallback != nullptr) {
            // Both times are measured from the entry's start as read after UpdateParameters: with
            // start 2.0, last check 2.5 and user time 2.6, the window is 0.5..0.6 s of motion
            // time.
            const auto& fired = motion->GetFiredEvent(entry->GetLastCheckEventTime() - entry->GetStartTime(),
                                                      userTimeSeconds - entry->GetStartTime());
            for (const csmString& event : fired) m_eventCallback(this, event, m_eventCustomData);
        }
        entry->SetLastCheckEventTime(userTimeSeconds);

        entry = m_entries[i].get(); // the handler may have grown the list
        if (entry->IsFinished()) {
            // Not advancing i after an erase lets the next entry move into this slot and still be
            // visited.
            m_entries.erase(m_entries.begin() + i);
        } else {
            ++i;
        }
    }
    return updated;
}

} // namespace Csm
