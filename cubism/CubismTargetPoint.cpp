#include "cubism/CubismTargetPoint.h"

#include <cmath>

namespace Csm {

void CubismTargetPoint::Update(csmFloat32 deltaTimeSeconds)
{
    if (!(deltaTimeSeconds > 0.0f)) return;
    // Long frames (a hidden window, a stall) move no further than this.
    const csmFloat32 dt = deltaTimeSeconds > 0.1f ? 0.1f : deltaTimeSeconds;
    const csmFloat32 dx = m_targetX - m_x, dy = m_targetY - m_y;
    const csmFloat32 distance = std::sqrt(dx * dx + dy * dy);
    if (distance < 1e-4f) {
        m_x = m_targetX;
        m_y = m_targetY;
        m_vx = m_vy = 0.0f;
        return;
    }
    const csmFloat32 maxAcceleration = MaxSpeed / TimeToMaxSpeed;
    // The speed from which the point can still stop at the target.
    const csmFloat32 stoppable = std::sqrt(2.0f * maxAcceleration * distance);
    const csmFloat32 wantedSpeed = stoppable < MaxSpeed ? stoppable : MaxSpeed;
    const csmFloat32 wantedVx = dx / distance * wantedSpeed, wantedVy = dy / distance * wantedSpeed;
    csmFloat32 ax = (wantedVx - m_vx) / dt, ay = (wantedVy - m_vy) / dt;
    const csmFloat32 a = std::sqrt(ax * ax + ay * ay);
    if (a > maxAcceleration) {
        ax *= maxAcceleration / a;
        ay *= maxAcceleration / a;
    }
    m_vx += ax * dt;
    m_vy += ay * dt;
    const csmFloat32 stepX = m_vx * dt, stepY = m_vy * dt;
    // Never step past the target.
    if (stepX * stepX + stepY * stepY >= distance * distance) {
        m_x = m_targetX;
        m_y = m_targetY;
        m_vx = m_vy = 0.0f;
        return;
    }
    m_x += stepX;
    m_y += stepY;
}

} // namespace Csm
