// Places a model's canvas in the view: model space (the canvas centred on the
// origin, in the moc's units) to view units. Made with the canvas size; starts
// with the canvas height scaled to 2 view units and the origin at the centre.
// The layout of the model setting adjusts it. Main thread.
#pragma once

#include "cubism/CubismMatrix44.h"

namespace Csm {

class CubismModelMatrix : public CubismMatrix44 {
public:
    CubismModelMatrix(csmFloat32 canvasWidth, csmFloat32 canvasHeight);

    // Uniform scale so that the canvas is w (or h) view units wide (high).
    void SetWidth(csmFloat32 w);
    void SetHeight(csmFloat32 h);
    // Translate so that the canvas centre lands on (x, y).
    void SetPosition(csmFloat32 x, csmFloat32 y);
    void SetCenterPosition(csmFloat32 x, csmFloat32 y);
    void CenterX(csmFloat32 x);
    void CenterY(csmFloat32 y);
    // Canvas edges: left edge at x, top edge at y, and so on.
    void SetX(csmFloat32 x);
    void SetY(csmFloat32 y);
    void Top(csmFloat32 y);
    void Bottom(csmFloat32 y);
    void Left(csmFloat32 x);
    void Right(csmFloat32 x);

    // Applies a setting's layout: first "Width" or "Height", then the
    // positions ("CenterX", "CenterY", "X", "Y", "Top", "Bottom", "Left",
    // "Right"). Unknown keys are ignored.
    void SetupFromLayout(const csmMap<csmString, csmFloat32>& layout);

private:
    csmFloat32 m_width;
    csmFloat32 m_height;
};

} // namespace Csm
