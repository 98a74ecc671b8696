// Base of the model renderer: the model it draws, the model-view-projection
// matrix and whether textures have premultiplied alpha. DrawModel draws every
// drawable (DoDrawModel) when the renderer has a model, and nothing else: it
// neither saves nor restores any GL state. Main thread, GL context current.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismMatrix44.h"
#include "cubism/CubismTypes.h"

namespace Csm {

class CubismModel;

namespace Rendering {

class CubismRenderer : public CubismAllocated {
public:
    // The OpenGL renderer.
    static CubismRenderer* Create();
    static void Delete(CubismRenderer* renderer);

    virtual ~CubismRenderer() = default;
    CubismRenderer(const CubismRenderer&) = delete;
    CubismRenderer& operator=(const CubismRenderer&) = delete;

    // Keeps the model (not owned; it must outlive the renderer's draws).
    virtual void Initialize(CubismModel* model, csmInt32 maskBufferCount = 1);
    // Without a model, nothing; with one, DoDrawModel.
    void DrawModel();

    // Copied; used by the next draws.
    void SetMvpMatrix(const CubismMatrix44* matrix4x4);
    const CubismMatrix44& GetMvpMatrix() const { return m_mvpMatrix; }
    void IsPremultipliedAlpha(csmBool enable) { m_premultipliedAlpha = enable; }
    csmBool IsPremultipliedAlpha() const { return m_premultipliedAlpha; }
    // A colour every drawable is multiplied with (opacity in a).
    void SetModelColor(csmFloat32 red, csmFloat32 green, csmFloat32 blue, csmFloat32 alpha);
    CubismModel* GetModel() const { return m_model; }

    // Records what a later clipping pass would return to (see the OpenGL renderer).
    virtual void SaveProfile() = 0;
    virtual void RestoreProfile() = 0;

protected:
    CubismRenderer() = default;
    virtual void DoDrawModel() = 0;

    CubismModel* m_model = nullptr;
    CubismMatrix44 m_mvpMatrix;
    csmBool m_premultipliedAlpha = false;
    csmFloat32 m_modelColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

} // namespace Rendering
} // namespace Csm
