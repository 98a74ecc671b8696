// The queue of expressions. It blends its expressions itself instead of
// letting each apply its values: every parameter any queued expression names
// gets (current + add) × multiply (overwrite taking the place of current),
// where each expression's contribution is eased in over its fade-in weight on
// top of the ones before it. The newest expression stays in effect until
// another replaces it; older ones are dropped once the newest has fully faded
// in. The expressions' own DoUpdateParameters is not called.
#pragma once

#include "cubism/CubismMotionQueueManager.h"

namespace Csm {

class CubismId;

class CubismExpressionMotionManager : public CubismMotionQueueManager {
public:
    CubismExpressionMotionManager() = default;

    csmInt32 GetCurrentPriority() const { return m_currentPriority; }
    csmInt32 GetReservePriority() const { return m_reservePriority; }
    void SetReservePriority(csmInt32 priority) { m_reservePriority = priority; }

    // Queues an expression (a CubismExpressionMotion; any other motion is
    // refused with a log line and the invalid handle).
    CubismMotionQueueEntryHandle StartMotionPriority(ACubismMotion* motion, csmBool autoDelete, csmInt32 priority);
    // Advances the clock and applies the blend; true when any expression ran.
    csmBool UpdateMotion(CubismModel* model, csmFloat32 deltaTimeSeconds);

    csmFloat32 GetUserTimeSeconds() const { return m_userTimeSeconds; }

private:
    struct BlendedValue {
        const CubismId* ParameterId;
        csmFloat32 Additive;
        csmFloat32 Multiply;
        csmFloat32 Overwrite;
    };

    csmInt32 m_currentPriority = 0;
    csmInt32 m_reservePriority = 0;
    csmVector<BlendedValue> m_values;
};

} // namespace Csm
