/*
 * Adds priorities and a running clock to the motion queue. StartMotionPriority records the
 * priority and starts at the manager's own time, UpdateMotion advances that time and drops the
 * priority to 0 once the queue finishes, and ReserveMotion claims a priority ahead of a start.
 */
#include "cubism/CubismMotionManager.h"

namespace Csm {

CubismMotionQueueEntryHandle CubismMotionManager::StartMotionPriority(ACubismMotion* motion, csmBool autoDelete,
                                                                      csmInt32 priority)
{
    // Starting the reserved priority uses up the reservation.
    if (priority == m_reservePriority) m_reservePriority = 0;
    m_currentPriority = priority;
    return StartMotion(motion, autoDelete, m_userTimeSeconds);
}

csmBool CubismMotionManager::UpdateMotion(CubismModel* model, csmFloat32 deltaTimeSeconds)
{
    m_userTimeSeconds += deltaTimeSeconds;
    const csmBool updated = DoUpdateMotion(model, m_userTimeSeconds);
    if (IsFinished()) m_currentPriority = 0;
    return updated;
}

csmBool CubismMotionManager::ReserveMotion(csmInt32 priority)
{
    // Example: with current priority 2, reserving 2 fails and reserving 3 succeeds.
    if (priority <= m_reservePriority || priority <= m_currentPriority) return false;
    m_reservePriority = priority;
    return true;
}

} // namespace Csm
