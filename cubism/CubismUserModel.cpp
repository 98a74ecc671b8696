/*
 * Owns a loaded moc and the model made from it, together with the effect objects, model matrix and
 * renderer built for that model. LoadModel must succeed before CreateRenderer or IsHit do
 * anything. Because the renderer keeps a pointer to the model, it is dropped whenever the model is
 * replaced. Motion events reach the virtual OnMotionEvent through a static callback that receives
 * this object as its custom data.
 */
#include "cubism/CubismUserModel.h"

#include <algorithm>

#include "cubism/CubismDebug.h"
#include "cubism/CubismExpressionMotion.h"
#include "cubism/CubismMoc.h"
#include "cubism/CubismMotion.h"
#include "cubism/CubismRenderer_OpenGLES2.h"

namespace Csm {

CubismUserModel::CubismUserModel()
    : _motionManager(std::make_unique<CubismMotionManager>()),
      _expressionManager(std::make_unique<CubismExpressionMotionManager>()),
      _dragManager(std::make_unique<CubismTargetPoint>())
{
    // Registering this object as custom data is what lets the static callback reach the derived
    // OnMotionEvent.
    _motionManager->SetEventCallback(CubismDefaultMotionEventCallback, this);
}

CubismUserModel::~CubismUserModel()
{
    // The renderer refers to the model, and the model to the moc.
    _renderer.reset();
    _model.reset();
    _moc.reset();
}

void CubismUserModel::LoadModel(const csmByte* buffer, csmSizeInt size, csmBool)
{
    std::unique_ptr<CubismMoc> moc = CubismMoc::Create(buffer, size);
    // On a malformed moc the earlier moc, model and renderer are all kept unchanged.
    if (!moc) return; // the reader has logged why
    // The renderer points at the current model, so it goes before the model is replaced;
    // CreateRenderer must be called again afterwards.
    _renderer.reset();
    // Assigning the new model destroys the old one while the old moc is still alive; the moc is
    // swapped only after that.
    _model = moc->CreateModel();
    _moc = std::move(moc);
    _model->SaveParameters();
    // The model matrix is rebuilt from the new canvas size on every successful load.
    _modelMatrix = std::make_unique<CubismModelMatrix>(_model->GetCanvasWidth(), _model->GetCanvasHeight());
}

CubismMotion* CubismUserModel::LoadMotion(const csmByte* buffer, csmSizeInt size, const csmChar*,
                                          ACubismMotion::FinishedMotionCallback onFinishedMotionHandler)
{
    // Ownership passes to the caller; the name argument is not used.
    return CubismMotion::Create(buffer, size, onFinishedMotionHandler);
}

ACubismMotion* CubismUserModel::LoadExpression(const csmByte* buffer, csmSizeInt size, const csmChar*)
{
    return CubismExpressionMotion::Create(buffer, size);
}

void CubismUserModel::LoadPose(const csmByte* buffer, csmSizeInt size)
{
    // The earlier pose is deleted even when the new file is malformed, leaving the pose null.
    // Physics and user data below follow the same rule.
    _pose.reset(CubismPose::Create(buffer, size));
}

void CubismUserModel::LoadPhysics(const csmByte* buffer, csmSizeInt size)
{
    _physics.reset(CubismPhysics::Create(buffer, size));
}

void CubismUserModel::LoadUserData(const csmByte* buffer, csmSizeInt size)
{
    _modelUserData.reset(CubismModelUserData::Create(buffer, size));
}

// Example: vertices (0,0), (1,0) and (1,2) give the box x 0..1, y 0..2; a view point that the
// inverse matrix maps to (0.5,1) hits. Edges count as inside.
csmBool CubismUserModel::IsHit(CubismIdHandle drawableId, csmFloat32 pointX, csmFloat32 pointY)
{
    if (!_model || !_modelMatrix) return false;
    const csmInt32 index = _model->GetDrawableIndex(drawableId);
    if (index < 0) return false;
    const csmInt32 count = _model->GetDrawableVertexCount(index);
    const csmFloat32* vertices = _model->GetDrawableVertices(index);
    if (count <= 0) return false;
    csmFloat32 left = vertices[0], right = vertices[0], bottom = vertices[1], top = vertices[1];
    for (csmInt32 i = 1; i < count; ++i) {
        left = std::min(left, vertices[i * 2]);
        right = std::max(right, vertices[i * 2]);
        bottom = std::min(bottom, vertices[i * 2 + 1]);
        top = std::max(top, vertices[i * 2 + 1]);
    }
    const csmFloat32 x = _modelMatrix->InvertTransformX(pointX);
    const csmFloat32 y = _modelMatrix->InvertTransformY(pointY);
    return left <= x && x <= right && bottom <= y && y <= top;
}

void CubismUserModel::CreateRenderer(csmInt32 maskBufferCount)
{
    if (!_model) {
        CubismLogWarning("CreateRenderer: no model is loaded.");
        return;
    }
    // Any earlier renderer is replaced. Initialize receives the model pointer, so the model must
    // outlive the renderer.
    _renderer.reset(Rendering::CubismRenderer::Create());
    _renderer->Initialize(_model.get(), maskBufferCount);
}

void CubismUserModel::DeleteRenderer() { _renderer.reset(); }

void CubismUserModel::OnMotionEvent(const csmString&) {}

void CubismUserModel::CubismDefaultMotionEventCallback(const CubismMotionQueueManager*, const csmString& eventValue,
                                                       void* customData)
{
    // A null custom data value is ignored, so the event is dropped.
    if (customData != nullptr) static_cast<CubismUserModel*>(customData)->OnMotionEvent(eventValue);
}

} // namespace Csm
