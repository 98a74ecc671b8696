/*
 * Builds expressions from JSON or from given parameter values and applies them to a model. Create
 * reads each Parameters entry into an id, a blend type and a value, then hands the list to
 * CreateExpressionForParameters. The single-parameter factories also end there. DoUpdateParameters
 * applies the list with the fade weight and finishes the entry once the fade-in time has passed.
 */
#include "cubism/CubismExpressionMotion.h"

#include "cubism/CubismDebug.h"
#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismModel.h"
#include "cubism/CubismMotionQueueEntry.h"
#include "cubism/detail/Json.h"

namespace Csm {

namespace {
constexpr csmFloat32 DefaultFadeSeconds = 1.0f;
}

CubismExpressionMotion* CubismExpressionMotion::Create(const csmByte* buffer, csmSizeInt size)
{
    // ParseJson yields nothing for text that is not JSON. The format errors below throw and are
    // logged once in the catch.
    auto document = detail::ParseJson(buffer, size, "expression");
    if (!document) return nullptr;
    try {
        const detail::Json& root = *document;
        csmVector<ExpressionParameter> parameters;
        CubismIdManager* ids = CubismFramework::GetIdManager();
        // A file without Parameters gives an expression that changes nothing.
        if (const detail::Json* list = detail::OptionalArray(root, "Parameters")) {
            for (const detail::Json& entry : *list) {
                detail::ExpectObject(entry, "Parameters");
                ExpressionParameter parameter;
                parameter.ParameterId = ids->GetId(detail::RequireString(entry, "Id"));
                csmString blend = detail::OptionalString(entry, "Blend", "Add");
                if (blend == "Add") parameter.BlendType = ExpressionBlendType_Add;
                else if (blend == "Multiply") parameter.BlendType = ExpressionBlendType_Multiply;
                else if (blend == "Overwrite") parameter.BlendType = ExpressionBlendType_Overwrite;
                else throw detail::FormatError("unknown blend \"" + blend + "\"");
                // A missing Value leaves the parameter unchanged for Add (0) and Multiply (1); for
                // Overwrite it writes 0.
                const csmFloat32 neutral = parameter.BlendType == ExpressionBlendType_Multiply ? 1.0f : 0.0f;
                parameter.Value = detail::OptionalNumber(entry, "Value", neutral);
                parameters.push_back(parameter);
            }
        }
        CubismExpressionMotion* expression =
            CreateExpressionForParameters(parameters, detail::OptionalNumber(root, "FadeInTime", DefaultFadeSeconds),
                                          detail::OptionalNumber(root, "FadeOutTime", DefaultFadeSeconds));
        return expression;
    } catch (const std::exception& error) {
        detail::LogRefused("expression", error.what());
        return nullptr;
    }
}

CubismExpressionMotion* CubismExpressionMotion::CreateExpressionForParameters(
    const csmVector<ExpressionParameter>& parameters, csmFloat32 fadeInSeconds, csmFloat32 fadeOutSeconds)
{
    // Made with new, so the memory goes through the framework allocator; it is freed with
    // ACubismMotion::Delete.
    auto* expression = new CubismExpressionMotion();
    expression->m_parameters = parameters;
    expression->SetFadeInTime(fadeInSeconds);
    expression->SetFadeOutTime(fadeOutSeconds);
    return expression;
}

CubismExpressionMotion* CubismExpressionMotion::CreateExpressionForParameter(const csmChar* parameterName,
                                                                             csmFloat32 value, csmFloat32 fadeInSeconds,
                                                                             csmFloat32 fadeOutSeconds,
                                                                             csmInt32 blendType)
{
    CubismIdManager* ids = CubismFramework::GetIdManager();
    // Without the id manager the name cannot be interned, so the call logs one error and gives
    // null.
    if (ids == nullptr || parameterName == nullptr) {
        CubismLogError("CreateExpressionForParameter needs the initialized framework and a name.");
        return nullptr;
    }
    return CreateExpressionForParameterId(ids->GetId(parameterName), value, fadeInSeconds, fadeOutSeconds, blendType);
}

CubismExpressionMotion* CubismExpressionMotion::CreateExpressionForParameterId(CubismIdHandle parameterId,
                                                                               csmFloat32 value,
                                                                               csmFloat32 fadeInSeconds,
                                                                               csmFloat32 fadeOutSeconds,
                                                                               csmInt32 blendType)
{
    ExpressionParameter parameter;
    parameter.ParameterId = parameterId;
    // The number is cast unchecked; a value outside 0 to 2 reaches the default case in
    // DoUpdateParameters and applies nothing.
    parameter.BlendType = static_cast<ExpressionBlendType>(blendType);
    parameter.Value = value;
    return CreateExpressionForParameters({parameter}, fadeInSeconds, fadeOutSeconds);
}

void CubismExpressionMotion::DoUpdateParameters(CubismModel* model, csmFloat32 userTimeSeconds, csmFloat32 weight,
                                                CubismMotionQueueEntry* entry)
{
    for (const ExpressionParameter& parameter : m_parameters) {
        switch (parameter.BlendType) {
        case ExpressionBlendType_Add: model->AddParameterValue(parameter.ParameterId, parameter.Value, weight); break;
        case ExpressionBlendType_Multiply:
            model->MultiplyParameterValue(parameter.ParameterId, parameter.Value, weight);
            break;
        case ExpressionBlendType_Overwrite:
            model->SetParameterValue(parameter.ParameterId, parameter.Value, weight);
            break;
        default: break;
        }
    }
    // Clamped at 0, so a start time later than the user time counts as no time elapsed.
    csmFloat32 elapsed = userTimeSeconds - entry->GetStartTime();
    if (elapsed < 0.0f) elapsed = 0.0f;
    // Example: with a 1 s fade-in started at 4, the entry finishes at user time 5. A fade-in of 0
    // or less finishes on the first update.
    if (elapsed >= GetFadeInTime()) FinishEntry(entry);
}

} // namespace Csm
