// The view's matrix: a CubismMatrix44 with screen limits and a scale range for
// panning and zooming. Main thread.
#pragma once

#include "cubism/CubismMatrix44.h"

namespace Csm {

class CubismViewMatrix : public CubismMatrix44 {
public:
    CubismViewMatrix();

    // Moves by (x, y), kept so that the screen stays within the maximum rectangle.
    void AdjustTranslate(csmFloat32 x, csmFloat32 y);
    // Scales by `scale` about (cx, cy), kept within the scale range.
    void AdjustScale(csmFloat32 cx, csmFloat32 cy, csmFloat32 scale);

    void SetScreenRect(csmFloat32 left, csmFloat32 right, csmFloat32 bottom, csmFloat32 top);
    void SetMaxScreenRect(csmFloat32 left, csmFloat32 right, csmFloat32 bottom, csmFloat32 top);
    void SetMaxScale(csmFloat32 maxScale) { m_maxScale = maxScale; }
    void SetMinScale(csmFloat32 minScale) { m_minScale = minScale; }
    csmFloat32 GetMaxScale() const { return m_maxScale; }
    csmFloat32 GetMinScale() const { return m_minScale; }
    csmBool IsMaxScale() const;
    csmBool IsMinScale() const;

    csmFloat32 GetScreenLeft() const { return m_screenLeft; }
    csmFloat32 GetScreenRight() const { return m_screenRight; }
    csmFloat32 GetScreenBottom() const { return m_screenBottom; }
    csmFloat32 GetScreenTop() const { return m_screenTop; }
    csmFloat32 GetMaxLeft() const { return m_maxLeft; }
    csmFloat32 GetMaxRight() const { return m_maxRight; }
    csmFloat32 GetMaxBottom() const { return m_maxBottom; }
    csmFloat32 GetMaxTop() const { return m_maxTop; }

private:
    csmFloat32 m_screenLeft = 0, m_screenRight = 0, m_screenTop = 0, m_screenBottom = 0;
    csmFloat32 m_maxLeft = 0, m_maxRight = 0, m_maxTop = 0, m_maxBottom = 0;
    csmFloat32 m_maxScale = 0, m_minScale = 0;
};

} // namespace Csm
