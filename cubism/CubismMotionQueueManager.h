// A queue of playing motions. Starting a motion makes every motion already in
// the queue fade out; each update steps every entry and removes the finished
// ones (deleting their motion when they were queued with automatic deletion).
// Not locked: one thread at a time.
#pragma once

#include <memory>

#include "cubism/CubismAllocated.h"
#include "cubism/CubismMotionQueueEntry.h"
#include "cubism/CubismTypes.h"

namespace Csm {

class ACubismMotion;
class CubismModel;

// Names a queue entry; compare only, never dereference.
typedef void* CubismMotionQueueEntryHandle;
extern const CubismMotionQueueEntryHandle InvalidMotionQueueEntryHandleValue;

class CubismMotionQueueManager : public CubismAllocated {
public:
    typedef void (*CubismMotionEventFunction)(const CubismMotionQueueManager* caller, const csmString& eventValue,
                                              void* customData);

    CubismMotionQueueManager();
    virtual ~CubismMotionQueueManager();
    CubismMotionQueueManager(const CubismMotionQueueManager&) = delete;
    CubismMotionQueueManager& operator=(const CubismMotionQueueManager&) = delete;

    // Queues the motion; with autoDelete the queue owns and deletes it. A null
    // motion yields InvalidMotionQueueEntryHandleValue.
    CubismMotionQueueEntryHandle StartMotion(ACubismMotion* motion, csmBool autoDelete, csmFloat32 userTimeSeconds);
    // True when no motion is queued.
    csmBool IsFinished() const;
    // True when the entry is no longer queued or has finished.
    csmBool IsFinished(CubismMotionQueueEntryHandle handle) const;
    // Removes every entry without running finished handlers.
    void StopAllMotions();
    CubismMotionQueueEntry* GetCubismMotionQueueEntry(CubismMotionQueueEntryHandle handle) const;
    csmInt32 GetEntryCount() const { return static_cast<csmInt32>(m_entries.size()); }

    // Receives the user-data events of the playing motions.
    void SetEventCallback(CubismMotionEventFunction callback, void* customData = nullptr);

protected:
    // Steps every entry at the user time; true when any entry ran.
    virtual csmBool DoUpdateMotion(CubismModel* model, csmFloat32 userTimeSeconds);

    csmFloat32 m_userTimeSeconds = 0.0f;
    csmVector<std::unique_ptr<CubismMotionQueueEntry>> m_entries;
    CubismMotionEventFunction m_eventCallback = nullptr;
    void* m_eventCustomData = nullptr;
};

} // namespace Csm
