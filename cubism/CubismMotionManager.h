// The motion queue with priorities and its own clock: UpdateMotion advances
// the user time by the frame's delta and steps the queue.
#pragma once

#include "cubism/CubismMotionQueueManager.h"

namespace Csm {

class CubismMotionManager : public CubismMotionQueueManager {
public:
    CubismMotionManager() = default;

    csmInt32 GetCurrentPriority() const { return m_currentPriority; }
    csmInt32 GetReservePriority() const { return m_reservePriority; }
    void SetReservePriority(csmInt32 priority) { m_reservePriority = priority; }

    // Starts the motion at the given priority (see StartMotion).
    CubismMotionQueueEntryHandle StartMotionPriority(ACubismMotion* motion, csmBool autoDelete, csmInt32 priority);
    // Advances the clock by deltaTimeSeconds and steps every motion; true when
    // any motion ran. The current priority returns to 0 when the queue empties.
    csmBool UpdateMotion(CubismModel* model, csmFloat32 deltaTimeSeconds);
    // Reserves the priority for a motion about to be started; false when a
    // motion of that priority or higher plays or is reserved.
    csmBool ReserveMotion(csmInt32 priority);

    csmFloat32 GetUserTimeSeconds() const { return m_userTimeSeconds; }

private:
    csmInt32 m_currentPriority = 0;
    csmInt32 m_reservePriority = 0;
};

} // namespace Csm
