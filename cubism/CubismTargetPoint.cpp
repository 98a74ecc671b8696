#include "cubism/CubismTargetPoint.h"

#include <cmath>

#include "cubism/detail/Finite.h"

namespace Csm {

void CubismTargetPoint::Set(csmFloat32 x, csmFloat32 y)
{
    // Once the point took a value that is not a number it could never leave it.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    m_targetX = x;
    m_targetY = y;
}

void CubismTargetPoint::Update(csmFloat32 deltaTimeSeconds)
{
    if (!(deltaTimeSeconds > 0.0f)) return;
    // Long frames (a hidden window, a stall) move no further than this.
    const double dt = deltaTimeSeconds > 0.1f ? 0.1 : deltaTimeSeconds;
    // In double: a far target may lie more than the largest float away.
    const double dx = static_cast<double>(m_targetX) - m_x, dy = static_cast<double>(m_targetY) - m_y;
    const double distance = std::hypot(dx, dy);
    if (distance < 1e-4) {
        m_x = m_targetX;
        m_y = m_targetY;
        m_vx = m_vy = 0.0f;
        return;
    }
    const double maxAcceleration = MaxSpeed / TimeToMaxSpeed;
    // The speed from which the point can still stop at the target.
    const double stoppable = std::sqrt(2.0 * maxAcceleration * distance);
    const double wantedSpeed = stoppable < MaxSpeed ? stoppable : MaxSpeed;
    const double wantedVx = dx / distance * wantedSpeed, wantedVy = dy / distance * wantedSpeed;
    double ax = (wantedVx - m_vx) / dt, ay = (wantedVy - m_vy) / dt;
    const double a = std::hypot(ax, ay);
    if (a > maxAcceleration) {
        ax *= maxAcceleration / a;
        ay *= maxAcceleration / a;
    }
    const double vx = m_vx + ax * dt, vy = m_vy + ay * dt;
    m_vx = static_cast<csmFloat32>(vx);
    m_vy = static_cast<csmFloat32>(vy);
    const double stepX = vx * dt, stepY = vy * dt;
    // Never step past the target.
    if (stepX * stepX + stepY * stepY >= distance * distance) {
        m_x = m_targetX;
        m_y = m_targetY;
        m_vx = m_vy = 0.0f;
        return;
    }
    m_x = detail::ToFloat(m_x + stepX);
    m_y = detail::ToFloat(m_y + stepY);
}

} // namespace Csm
