// The look-at point: eases its current position towards the target set by
// Set, with a top speed and a limited acceleration so the gaze starts and
// stops smoothly and does not overshoot. Positions are in −1..1, and always
// finite.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismTypes.h"

namespace Csm {

class CubismTargetPoint : public CubismAllocated {
public:
    // Top speed in units per second, and the time to reach it from rest.
    static constexpr csmFloat32 MaxSpeed = 4.0f;
    static constexpr csmFloat32 TimeToMaxSpeed = 0.15f;

    CubismTargetPoint() = default;

    // A target that is not finite is ignored: the point keeps its target.
    void Set(csmFloat32 x, csmFloat32 y);
    void Update(csmFloat32 deltaTimeSeconds);
    csmFloat32 GetX() const { return m_x; }
    csmFloat32 GetY() const { return m_y; }

private:
    csmFloat32 m_targetX = 0.0f, m_targetY = 0.0f;
    csmFloat32 m_x = 0.0f, m_y = 0.0f;
    csmFloat32 m_vx = 0.0f, m_vy = 0.0f;
};

} // namespace Csm
