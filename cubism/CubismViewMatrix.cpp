/*
 * Keeps a 4×4 view transform in m_tr, with scale at elements 0 and 5 and translation at elements
 * 12 and 13. Panning is clamped so the screen rectangle stays inside the maximum rectangle, and
 * zoom is clamped between the minimum and maximum scale.
 */
#include "cubism/CubismViewMatrix.h"

#include <algorithm>

namespace Csm {

CubismViewMatrix::CubismViewMatrix() = default;

void CubismViewMatrix::AdjustTranslate(csmFloat32 x, csmFloat32 y)
{
    // Keep the visible screen inside the maximum rectangle.
    if (m_tr[0] * m_maxLeft + (m_tr[12] + x) > m_screenLeft) x = m_screenLeft - m_tr[0] * m_maxLeft - m_tr[12];
    if (m_tr[0] * m_maxRight + (m_tr[12] + x) < m_screenRight) x = m_screenRight - m_tr[0] * m_maxRight - m_tr[12];
    if (m_tr[5] * m_maxTop + (m_tr[13] + y) < m_screenTop) y = m_screenTop - m_tr[5] * m_maxTop - m_tr[13];
    if (m_tr[5] * m_maxBottom + (m_tr[13] + y) > m_screenBottom) y = m_screenBottom - m_tr[5] * m_maxBottom - m_tr[13];
    csmFloat32 step[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    Multiply(step, m_tr, m_tr);
}

void CubismViewMatrix::AdjustScale(csmFloat32 cx, csmFloat32 cy, csmFloat32 scale)
{
    // A scale of zero or less would make the ratio below undefined, so the call does nothing.
    // Example: current 2, scale 3, maximum 4 gives target 4 and an applied factor of 2.
    csmFloat32 current = GetScaleX();
    if (current <= 0) return;
    csmFloat32 target = std::clamp(current * scale, m_minScale, m_maxScale);
    scale = target / current;
    csmFloat32 toOrigin[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -cx, -cy, 0, 1};
    csmFloat32 scaling[16] = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    csmFloat32 back[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, cx, cy, 0, 1};
    Multiply(toOrigin, m_tr, m_tr);
    Multiply(scaling, m_tr, m_tr);
    Multiply(back, m_tr, m_tr);
}

void CubismViewMatrix::SetScreenRect(csmFloat32 left, csmFloat32 right, csmFloat32 bottom, csmFloat32 top)
{
    m_screenLeft = left;
    m_screenRight = right;
    m_screenBottom = bottom;
    m_screenTop = top;
}

void CubismViewMatrix::SetMaxScreenRect(csmFloat32 left, csmFloat32 right, csmFloat32 bottom, csmFloat32 top)
{
    m_maxLeft = left;
    m_maxRight = right;
    m_maxBottom = bottom;
    m_maxTop = top;
}

csmBool CubismViewMatrix::IsMaxScale() const { return GetScaleX() >= m_maxScale; }
csmBool CubismViewMatrix::IsMinScale() const { return GetScaleX() <= m_minScale; }

} // namespace Csm
