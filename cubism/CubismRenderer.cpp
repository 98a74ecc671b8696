/*
 * Creates the OpenGL ES 2 renderer and holds the state its draws read; DrawModel draws nothing
 * until Initialize has given a model.
 */
#include "cubism/CubismRenderer.h"

#include "cubism/CubismRenderer_OpenGLES2.h"

namespace Csm::Rendering {

CubismRenderer* CubismRenderer::Create() { return new CubismRenderer_OpenGLES2(); }
void CubismRenderer::Delete(CubismRenderer* renderer) { delete renderer; }

// The base keeps only the model; the mask buffer count goes unused here.
void CubismRenderer::Initialize(CubismModel* model, csmInt32) { m_model = model; }

void CubismRenderer::DrawModel()
{
    if (m_model == nullptr) return;
    DoDrawModel();
}

void CubismRenderer::SetMvpMatrix(const CubismMatrix44* matrix4x4)
{
    // A null matrix leaves the current one in place.
    if (matrix4x4 != nullptr) m_mvpMatrix.SetMatrix(matrix4x4->GetArray());
}

void CubismRenderer::SetModelColor(csmFloat32 red, csmFloat32 green, csmFloat32 blue, csmFloat32 alpha)
{
    m_modelColor[0] = red;
    m_modelColor[1] = green;
    m_modelColor[2] = blue;
    m_modelColor[3] = alpha;
}

} // namespace Csm::Rendering
