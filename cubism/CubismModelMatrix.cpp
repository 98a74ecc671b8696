/*
 * Places the model canvas in view units using the canvas size kept at construction: sizes become
 * uniform scales, and edges or centres become translations computed from the current scale.
 */
#include "cubism/CubismModelMatrix.h"

namespace Csm {

CubismModelMatrix::CubismModelMatrix(csmFloat32 canvasWidth, csmFloat32 canvasHeight)
    : m_width(canvasWidth > 0 ? canvasWidth : 1.0f), m_height(canvasHeight > 0 ? canvasHeight : 1.0f)
{
    SetHeight(2.0f);
}

void CubismModelMatrix::SetWidth(csmFloat32 w)
{
    csmFloat32 s = w / m_width;
    Scale(s, s);
}

void CubismModelMatrix::SetHeight(csmFloat32 h)
{
    csmFloat32 s = h / m_height;
    // A canvas 4 units high with h = 2 gives a scale of 0.5.
    Scale(s, s);
}

void CubismModelMatrix::SetPosition(csmFloat32 x, csmFloat32 y) { Translate(x, y); }
void CubismModelMatrix::SetCenterPosition(csmFloat32 x, csmFloat32 y) { Translate(x, y); }
void CubismModelMatrix::CenterX(csmFloat32 x) { TranslateX(x); }
void CubismModelMatrix::CenterY(csmFloat32 y) { TranslateY(y); }

// The canvas spans ±width/2 and ±height/2 about the origin in model space.
void CubismModelMatrix::SetX(csmFloat32 x) { Left(x); }
void CubismModelMatrix::SetY(csmFloat32 y) { Top(y); }
// The current scaled half-height puts the centre below y: height 4 at scale 0.5 gives Top(1) a
// centre at y 0.
void CubismModelMatrix::Top(csmFloat32 y) { TranslateY(y - m_height * GetScaleY() / 2.0f); }
void CubismModelMatrix::Bottom(csmFloat32 y) { TranslateY(y + m_height * GetScaleY() / 2.0f); }
// The centre is half the scaled width to the right of the left edge.
void CubismModelMatrix::Left(csmFloat32 x) { TranslateX(x + m_width * GetScaleX() / 2.0f); }
void CubismModelMatrix::Right(csmFloat32 x) { TranslateX(x - m_width * GetScaleX() / 2.0f); }

void CubismModelMatrix::SetupFromLayout(const csmMap<csmString, csmFloat32>& layout)
{
    // The size comes first: every position depends on the scale.
    for (const auto& [key, value] : layout) {
        if (key == "Width") SetWidth(value);
        else if (key == "Height") SetHeight(value);
    }
    // A second pass, because every position reads GetScaleX or GetScaleY and needs the final
    // scale.
    for (const auto& [key, value] : layout) {
        if (key == "X") SetX(value);
        else if (key == "Y") SetY(value);
        else if (key == "CenterX") CenterX(value);
        else if (key == "CenterY") CenterY(value);
        else if (key == "Top") Top(value);
        else if (key == "Bottom") Bottom(value);
        else if (key == "Left") Left(value);
        else if (key == "Right") Right(value);
    }
}

} // namespace Csm
