#include "cubism/CubismBreath.h"

#include <cmath>

#include "cubism/CubismModel.h"

namespace Csm {

CubismBreath* CubismBreath::Create() { return new CubismBreath(); }
void CubismBreath::Delete(CubismBreath* breath) { delete breath; }

void CubismBreath::UpdateParameters(CubismModel* model, csmFloat32 deltaTimeSeconds)
{
    // A double clock: a pet runs for days, and a float loses the sine's phase.
    m_currentTime += deltaTimeSeconds;
    for (const BreathParameterData& p : m_parameters) {
        if (p.Cycle == 0.0f) continue;
        const double phase = 2.0 * M_PI * m_currentTime / p.Cycle;
        model->AddParameterValue(p.ParameterId, p.Offset + p.Peak * static_cast<csmFloat32>(std::sin(phase)), p.Weight);
    }
}

} // namespace Csm
