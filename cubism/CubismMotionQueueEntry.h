// One playing motion in a motion queue: when it started, when it ends, its
// fade state. Owns the motion when it was queued with automatic deletion.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismTypes.h"

namespace Csm {

class ACubismMotion;

class CubismMotionQueueEntry : public CubismAllocated {
public:
    CubismMotionQueueEntry(ACubismMotion* motion, csmBool autoDelete);
    ~CubismMotionQueueEntry();
    CubismMotionQueueEntry(const CubismMotionQueueEntry&) = delete;
    CubismMotionQueueEntry& operator=(const CubismMotionQueueEntry&) = delete;

    ACubismMotion* GetCubismMotion() const { return m_motion; }

    csmBool IsFinished() const { return m_finished; }
    void IsFinished(csmBool finished) { m_finished = finished; }
    csmBool IsStarted() const { return m_started; }
    void IsStarted(csmBool started) { m_started = started; }
    csmBool IsAvailable() const { return m_available; }
    void IsAvailable(csmBool available) { m_available = available; }

    csmFloat32 GetStartTime() const { return m_startTime; }
    void SetStartTime(csmFloat32 seconds) { m_startTime = seconds; }
    csmFloat32 GetFadeInStartTime() const { return m_fadeInStartTime; }
    void SetFadeInStartTime(csmFloat32 seconds) { m_fadeInStartTime = seconds; }
    // −1 while the entry has no end.
    csmFloat32 GetEndTime() const { return m_endTime; }
    void SetEndTime(csmFloat32 seconds) { m_endTime = seconds; }

    // Asks for a fade-out of this length, started at the queue's next update.
    void SetFadeOut(csmFloat32 fadeOutSeconds);
    // Ends the entry fadeOutSeconds after the user time (or earlier, if it
    // already ends earlier).
    void StartFadeOut(csmFloat32 fadeOutSeconds, csmFloat32 userTimeSeconds);
    csmBool IsTriggeredFadeOut() const { return m_triggeredFadeOut; }
    csmFloat32 GetFadeOutSeconds() const { return m_fadeOutSeconds; }

    csmFloat32 GetLastCheckEventTime() const { return m_lastEventCheckTime; }
    void SetLastCheckEventTime(csmFloat32 seconds) { m_lastEventCheckTime = seconds; }

    // The fade weight of the latest update.
    csmFloat32 GetFadeWeight() const { return m_fadeWeight; }
    void SetFadeWeight(csmFloat32 weight) { m_fadeWeight = weight; }

    // Whether the finished handler has run for this entry.
    csmBool IsFinishedHandlerCalled() const { return m_finishedHandlerCalled; }
    void IsFinishedHandlerCalled(csmBool called) { m_finishedHandlerCalled = called; }

private:
    ACubismMotion* m_motion;
    csmBool m_autoDelete;
    csmBool m_available = true;
    csmBool m_finished = false;
    csmBool m_started = false;
    csmBool m_triggeredFadeOut = false;
    csmBool m_finishedHandlerCalled = false;
    csmFloat32 m_startTime = -1.0f;
    csmFloat32 m_fadeInStartTime = 0.0f;
    csmFloat32 m_endTime = -1.0f;
    csmFloat32 m_fadeOutSeconds = 0.0f;
    csmFloat32 m_lastEventCheckTime = 0.0f;
    csmFloat32 m_fadeWeight = 0.0f;
};

} // namespace Csm
