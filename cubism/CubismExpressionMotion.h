// An expression: parameter values added, multiplied or written with the fade
// weight. Made from a "*.exp3.json" or built from parameter values by the three
// factories. Played on a CubismMotionManager, it applies its values until its
// fade-in time has passed and then ends on its own, running its finished
// handler once (DoUpdateParameters). The CubismExpressionMotionManager blends
// expressions itself instead and keeps the newest in effect.
#pragma once

#include "cubism/ACubismMotion.h"
#include "cubism/CubismId.h"

namespace Csm {

class CubismExpressionMotion : public ACubismMotion {
public:
    enum ExpressionBlendType : csmInt32 {
        ExpressionBlendType_Add = 0,
        ExpressionBlendType_Multiply = 1,
        ExpressionBlendType_Overwrite = 2,
    };

    struct ExpressionParameter {
        CubismIdHandle ParameterId = nullptr;
        ExpressionBlendType BlendType = ExpressionBlendType_Add;
        csmFloat32 Value = 0.0f;
    };

    // Reads an expression; a malformed file is refused with one "[CSM][E]"
    // line and yields null. Fade times default to 1 s.
    static CubismExpressionMotion* Create(const csmByte* buffer, csmSizeInt size);

    // An expression over a copy of the list.
    static CubismExpressionMotion* CreateExpressionForParameters(const csmVector<ExpressionParameter>& parameters,
                                                                 csmFloat32 fadeInSeconds, csmFloat32 fadeOutSeconds);
    // One parameter named by text (interned through the id manager). The blend
    // type is 0 add, 1 multiply, 2 overwrite; any other applies nothing.
    static CubismExpressionMotion* CreateExpressionForParameter(const csmChar* parameterName, csmFloat32 value,
                                                                csmFloat32 fadeInSeconds, csmFloat32 fadeOutSeconds,
                                                                csmInt32 blendType);
    static CubismExpressionMotion* CreateExpressionForParameterId(CubismIdHandle parameterId, csmFloat32 value,
                                                                  csmFloat32 fadeInSeconds, csmFloat32 fadeOutSeconds,
                                                                  csmInt32 blendType);

    const csmVector<ExpressionParameter>& GetExpressionParameters() const { return m_parameters; }

    // Applies every parameter in list order with the weight (add, multiply or
    // overwrite; other blend types nothing); then, once the user time is at
    // least the entry's start time plus the fade-in time, runs the finished
    // handler and marks the entry finished.
    void DoUpdateParameters(CubismModel* model, csmFloat32 userTimeSeconds, csmFloat32 weight,
                            CubismMotionQueueEntry* entry) override;

private:
    CubismExpressionMotion() = default;

    csmVector<ExpressionParameter> m_parameters;
};

} // namespace Csm
