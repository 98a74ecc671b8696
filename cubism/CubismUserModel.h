// Base of an application's model: owns the moc, the model and every effect
// made for it (motion and expression queues, eye blink, breath, pose, physics,
// user data, the look-at point, the model matrix, the renderer), and loads
// them from file contents. A loader that is given a malformed file logs one
// "[CSM][E]" line and leaves its part unset. The derived class uses the
// protected members directly. Main thread (GL for the renderer).
#pragma once

#include <memory>

#include "cubism/ACubismMotion.h"
#include "cubism/CubismBreath.h"
#include "cubism/CubismExpressionMotionManager.h"
#include "cubism/CubismEyeBlink.h"
#include "cubism/CubismModel.h"
#include "cubism/CubismModelMatrix.h"
#include "cubism/CubismModelUserData.h"
#include "cubism/CubismMotionManager.h"
#include "cubism/CubismPhysics.h"
#include "cubism/CubismPose.h"
#include "cubism/CubismRenderer.h"
#include "cubism/CubismTargetPoint.h"

namespace Csm {

class CubismMoc;
class CubismMotion;

class CubismUserModel : public CubismAllocated {
public:
    CubismUserModel();
    virtual ~CubismUserModel();
    CubismUserModel(const CubismUserModel&) = delete;
    CubismUserModel& operator=(const CubismUserModel&) = delete;

    csmBool IsInitialized() const { return _initialized; }
    void IsInitialized(csmBool v) { _initialized = v; }
    csmBool IsUpdating() const { return _updating; }
    void IsUpdating(csmBool v) { _updating = v; }

    // Sets the look-at target (−1..1 on both axes).
    void SetDragging(csmFloat32 x, csmFloat32 y) { _dragManager->Set(x, y); }
    CubismModelMatrix* GetModelMatrix() const { return _modelMatrix.get(); }
    void SetOpacity(csmFloat32 a) { _opacity = a; }
    csmFloat32 GetOpacity() const { return _opacity; }
    // The loaded model, or null.
    CubismModel* GetModel() const { return _model.get(); }

    // Reads the moc and makes the model and its model matrix. On a malformed
    // moc nothing is made (GetModel stays null). The consistency flag is
    // accepted for the framework's signature; the moc is always checked.
    virtual void LoadModel(const csmByte* buffer, csmSizeInt size, csmBool shouldCheckMocConsistency = false);
    // A new motion owned by the caller, or null.
    virtual CubismMotion* LoadMotion(const csmByte* buffer, csmSizeInt size, const csmChar* name,
                                     ACubismMotion::FinishedMotionCallback onFinishedMotionHandler = nullptr);
    // A new expression owned by the caller, or null.
    virtual ACubismMotion* LoadExpression(const csmByte* buffer, csmSizeInt size, const csmChar* name);
    virtual void LoadPose(const csmByte* buffer, csmSizeInt size);
    virtual void LoadPhysics(const csmByte* buffer, csmSizeInt size);
    virtual void LoadUserData(const csmByte* buffer, csmSizeInt size);

    // True when the point (in the model matrix's view units) lies within the
    // bounding box of the drawable's current vertices, taken into model space
    // through the inverse of the model matrix. False without a model or for
    // an unknown drawable.
    virtual csmBool IsHit(CubismIdHandle drawableId, csmFloat32 pointX, csmFloat32 pointY);

    // Makes the OpenGL renderer for the loaded model (nothing without one).
    // The mask buffer count is accepted for the framework's signature; our
    // format has no clipping masks.
    void CreateRenderer(csmInt32 maskBufferCount = 1);
    void DeleteRenderer();
    template <class T>
    T* GetRenderer()
    {
        return static_cast<T*>(_renderer.get());
    }

    // The motion-event hook: called with the value of each user-data event of
    // a playing motion. Does nothing here.
    virtual void OnMotionEvent(const csmString& eventValue);
    // The queue's event callback; customData is the CubismUserModel.
    static void CubismDefaultMotionEventCallback(const CubismMotionQueueManager* caller, const csmString& eventValue,
                                                 void* customData);

protected:
    std::unique_ptr<CubismMoc> _moc;
    std::unique_ptr<CubismModel> _model;
    std::unique_ptr<CubismMotionManager> _motionManager;
    std::unique_ptr<CubismExpressionMotionManager> _expressionManager;
    std::unique_ptr<CubismEyeBlink> _eyeBlink;
    std::unique_ptr<CubismBreath> _breath;
    std::unique_ptr<CubismModelMatrix> _modelMatrix;
    std::unique_ptr<CubismPose> _pose;
    std::unique_ptr<CubismTargetPoint> _dragManager;
    std::unique_ptr<CubismPhysics> _physics;
    std::unique_ptr<CubismModelUserData> _modelUserData;
    std::unique_ptr<Rendering::CubismRenderer> _renderer;

    csmBool _initialized = false;
    csmBool _updating = false;
    csmFloat32 _opacity = 1.0f;
    csmFloat32 _dragX = 0.0f;
    csmFloat32 _dragY = 0.0f;
    csmBool _debugMode = false;
};

} // namespace Csm
