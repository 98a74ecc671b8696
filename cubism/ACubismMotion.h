// Base of everything a motion queue plays: fade-in and fade-out times, a
// weight, and an optional finished handler that runs once, in the update in
// which the motion ends on its own (not when it is stopped). Motions are made
// by their Create functions and freed with ACubismMotion::Delete (or by a queue
// that was given them with automatic deletion). Main thread, or whichever
// thread owns the queue; not locked.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismTypes.h"

namespace Csm {

class CubismModel;
class CubismMotionQueueEntry;

class ACubismMotion : public CubismAllocated {
public:
    typedef void (*FinishedMotionCallback)(ACubismMotion* self);

    static void Delete(ACubismMotion* motion);

    ACubismMotion() = default;
    virtual ~ACubismMotion() = default;
    ACubismMotion(const ACubismMotion&) = delete;
    ACubismMotion& operator=(const ACubismMotion&) = delete;

    // One step of a queue entry at the queue's user time: starts the entry on
    // its first step, computes the fade weight, applies the motion
    // (DoUpdateParameters), and ends the entry once its end time has passed.
    void UpdateParameters(CubismModel* model, CubismMotionQueueEntry* entry, csmFloat32 userTimeSeconds);

    // The entry's fade weight at the user time: the motion's weight times a
    // sine ease rising over the fade-in time from the entry's start, times one
    // falling over the fade-out time before the entry's end (when it has one).
    csmFloat32 UpdateFadeWeight(CubismMotionQueueEntry* entry, csmFloat32 userTimeSeconds) const;

    void SetFadeInTime(csmFloat32 fadeInSeconds) { m_fadeInSeconds = fadeInSeconds; }
    void SetFadeOutTime(csmFloat32 fadeOutSeconds) { m_fadeOutSeconds = fadeOutSeconds; }
    csmFloat32 GetFadeInTime() const { return m_fadeInSeconds; }
    csmFloat32 GetFadeOutTime() const { return m_fadeOutSeconds; }
    void SetWeight(csmFloat32 weight) { m_weight = weight; }
    csmFloat32 GetWeight() const { return m_weight; }
    // Seconds into the motion at which it starts.
    void SetOffsetTime(csmFloat32 offsetSeconds) { m_offsetSeconds = offsetSeconds; }

    // Length in seconds; −1 for a motion that runs until it is stopped.
    virtual csmFloat32 GetDuration() const { return -1.0f; }
    virtual csmFloat32 GetLoopDuration() const { return -1.0f; }

    // The user-data events between two motion times (seconds from the start).
    virtual const csmVector<csmString>& GetFiredEvent(csmFloat32 beforeCheckTimeSeconds, csmFloat32 motionTimeSeconds);

    void SetFinishedMotionHandler(FinishedMotionCallback onFinishedMotionHandler)
    {
        m_onFinished = onFinishedMotionHandler;
    }
    FinishedMotionCallback GetFinishedMotionHandler() const { return m_onFinished; }

    // Applies the motion to the model at the user time with the fade weight.
    virtual void DoUpdateParameters(CubismModel* model, csmFloat32 userTimeSeconds, csmFloat32 fadeWeight,
                                    CubismMotionQueueEntry* entry) = 0;

protected:
    // Marks the entry finished and runs the finished handler, once per entry.
    void FinishEntry(CubismMotionQueueEntry* entry);

    csmFloat32 m_fadeInSeconds = -1.0f;
    csmFloat32 m_fadeOutSeconds = -1.0f;
    csmFloat32 m_weight = 1.0f;
    csmFloat32 m_offsetSeconds = 0.0f;
    FinishedMotionCallback m_onFinished = nullptr;
    csmVector<csmString> m_firedEvents;
};

} // namespace Csm
