/*
 * Takes one queue entry of a motion through its life: it starts on the first update, gets a fade
 * weight at each update, is applied by the subclass through DoUpdateParameters, and finishes once
 * its end time passes, running the finished handler at most once.
 */
#include "cubism/ACubismMotion.h"

#include "cubism/CubismMotionQueueEntry.h"
#include "cubism/detail/Easing.h"

namespace Csm {

void ACubismMotion::Delete(ACubismMotion* motion) { delete motion; }

void ACubismMotion::UpdateParameters(CubismModel* model, CubismMotionQueueEntry* entry, csmFloat32 userTimeSeconds)
{
    if (!entry->IsAvailable() || entry->IsFinished()) return;
    if (!entry->IsStarted()) {
        entry->IsStarted(true);
        // Example: offset 2 at user time 10 gives start 8, and a duration of 3 then sets end 11,
        // while fade-in counts from 10. An end time set earlier is kept; a non-positive duration
        // gives -1, which never ends the entry by itself.
        entry->SetStartTime(userTimeSeconds - m_offsetSeconds);
        entry->SetFadeInStartTime(userTimeSeconds);
        const csmFloat32 duration = GetDuration();
        if (entry->GetEndTime() < 0.0f) entry->SetEndTime(duration <= 0.0f ? -1.0f : entry->GetStartTime() + duration);
    }
    const csmFloat32 fadeWeight = UpdateFadeWeight(entry, userTimeSeconds);
    entry->SetFadeWeight(fadeWeight);
    DoUpdateParameters(model, userTimeSeconds, fadeWeight, entry);
    // Checked after applying, so the last frame still takes effect. An end time of 0 or less never
    // ends the entry here.
    if (!entry->IsFinished() && entry->GetEndTime() > 0.0f && entry->GetEndTime() <= userTimeSeconds)
        FinishEntry(entry);
}

csmFloat32 ACubismMotion::UpdateFadeWeight(CubismMotionQueueEntry* entry, csmFloat32 userTimeSeconds) const
{
    // Example: with a 0.5 s fade-in, 0.25 s after the fade-in start the ease is given 0.5.
    const csmFloat32 fadeIn = m_fadeInSeconds <= 0.0f
                                  ? 1.0f
                                  : detail::EaseSine((userTimeSeconds - entry->GetFadeInStartTime()) / m_fadeInSeconds);
    // A triggered fade-out uses the length it was given; otherwise the motion's own.
    const csmFloat32 fadeOutSeconds = entry->IsTriggeredFadeOut() ? entry->GetFadeOutSeconds() : m_fadeOutSeconds;
    const csmFloat32 fadeOut = fadeOutSeconds <= 0.0f || entry->GetEndTime() < 0.0f
                                   ? 1.0f
                                   : detail::EaseSine((entry->GetEndTime() - userTimeSeconds) / fadeOutSeconds);
    return m_weight * fadeIn * fadeOut;
}

const csmVector<csmString>& ACubismMotion::GetFiredEvent(csmFloat32, csmFloat32)
{
    m_firedEvents.clear();
    return m_firedEvents;
}

void ACubismMotion::FinishEntry(CubismMotionQueueEntry* entry)
{
    entry->IsFinished(true);
    // The flag keeps a second finish from running the handler again.
    if (entry->IsFinishedHandlerCalled()) return;
    entry->IsFinishedHandlerCalled(true);
    if (m_onFinished != nullptr) m_onFinished(this);
}

} // namespace Csm
