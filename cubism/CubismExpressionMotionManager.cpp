#include "cubism/CubismExpressionMotionManager.h"

#include <algorithm>

#include "cubism/CubismDebug.h"
#include "cubism/CubismExpressionMotion.h"
#include "cubism/CubismModel.h"
#include "cubism/detail/Easing.h"
#include "cubism/detail/Finite.h"

namespace Csm {

namespace {
// From `from` a share `w` of the way to `to`; two far-apart floats may differ
// by more than the largest float.
csmFloat32 Towards(csmFloat32 from, csmFloat32 to, double w)
{
    return detail::ToFloat(from + (static_cast<double>(to) - from) * w);
}
} // namespace

CubismMotionQueueEntryHandle CubismExpressionMotionManager::StartMotionPriority(ACubismMotion* motion,
                                                                                csmBool autoDelete, csmInt32 priority)
{
    if (motion != nullptr && dynamic_cast<CubismExpressionMotion*>(motion) == nullptr) {
        CubismLogError("The expression manager plays expressions only.");
        if (autoDelete) ACubismMotion::Delete(motion);
        return InvalidMotionQueueEntryHandleValue;
    }
    if (priority == m_reservePriority) m_reservePriority = 0;
    m_currentPriority = priority;
    return StartMotion(motion, autoDelete, m_userTimeSeconds);
}

csmBool CubismExpressionMotionManager::UpdateMotion(CubismModel* model, csmFloat32 deltaTimeSeconds)
{
    m_userTimeSeconds += deltaTimeSeconds;
    const csmFloat32 now = m_userTimeSeconds;
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [](const auto& entry) { return entry->GetCubismMotion() == nullptr; }),
                    m_entries.end());
    if (m_entries.empty()) {
        m_values.clear();
        return false;
    }

    // Start new entries and collect every parameter the queue names.
    for (auto& entry : m_entries) {
        auto* expression = static_cast<CubismExpressionMotion*>(entry->GetCubismMotion());
        if (!entry->IsStarted()) {
            entry->IsStarted(true);
            entry->SetStartTime(now);
            entry->SetFadeInStartTime(now);
        }
        const csmFloat32 fadeIn = expression->GetFadeInTime();
        const csmFloat32 ease = fadeIn <= 0.0f ? 1.0f : detail::EaseSine((now - entry->GetFadeInStartTime()) / fadeIn);
        entry->SetFadeWeight(expression->GetWeight() * ease);
        for (const auto& parameter : expression->GetExpressionParameters()) {
            auto known = std::find_if(m_values.begin(), m_values.end(),
                                      [&](const BlendedValue& v) { return v.ParameterId == parameter.ParameterId; });
            if (known == m_values.end()) m_values.push_back({parameter.ParameterId, 0.0f, 1.0f, 0.0f});
        }
    }

    // Each expression pulls the blend towards its own targets by its weight,
    // starting from no expression at all; so the newest, once fully in, is
    // all that shows.
    for (BlendedValue& value : m_values) {
        const csmFloat32 current = model->GetParameterValue(value.ParameterId);
        value.Additive = 0.0f;
        value.Multiply = 1.0f;
        value.Overwrite = current;
        for (auto& entry : m_entries) {
            auto* expression = static_cast<CubismExpressionMotion*>(entry->GetCubismMotion());
            csmFloat32 add = 0.0f, multiply = 1.0f, overwrite = current;
            for (const auto& parameter : expression->GetExpressionParameters()) {
                if (parameter.ParameterId != value.ParameterId) continue;
                switch (parameter.BlendType) {
                case CubismExpressionMotion::ExpressionBlendType_Add: add = parameter.Value; break;
                case CubismExpressionMotion::ExpressionBlendType_Multiply: multiply = parameter.Value; break;
                case CubismExpressionMotion::ExpressionBlendType_Overwrite: overwrite = parameter.Value; break;
                default: break;
                }
            }
            const double w = entry->GetFadeWeight();
            value.Additive = Towards(value.Additive, add, w);
            value.Multiply = Towards(value.Multiply, multiply, w);
            value.Overwrite = Towards(value.Overwrite, overwrite, w);
        }
        // The file's values may be any float: their sum and product are taken
        // in double, and a result past the float range saturates before the
        // parameter's range clamps it.
        const double blended = (static_cast<double>(value.Overwrite) + value.Additive) * value.Multiply;
        model->SetParameterValue(value.ParameterId, detail::ToFloat(blended));
    }

    // Once the newest is fully in, the ones before it no longer show.
    if (m_entries.size() > 1 && m_entries.back()->GetFadeWeight() >= 1.0f) {
        m_entries.erase(m_entries.begin(), m_entries.end() - 1);
        const auto* newest = static_cast<CubismExpressionMotion*>(m_entries.back()->GetCubismMotion());
        m_values.erase(std::remove_if(m_values.begin(), m_values.end(),
                                      [&](const BlendedValue& v) {
                                          const auto& named = newest->GetExpressionParameters();
                                          return std::none_of(named.begin(), named.end(), [&](const auto& p) {
                                              return p.ParameterId == v.ParameterId;
                                          });
                                      }),
                       m_values.end());
    }
    return true;
}

} // namespace Csm
