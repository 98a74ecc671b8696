// Breathing: each listed parameter gets offset + peak × sin(2π t / cycle) added
// with its weight, t being the breath's own clock advanced by each update.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismId.h"

namespace Csm {

class CubismModel;

class CubismBreath : public CubismAllocated {
public:
    struct BreathParameterData {
        BreathParameterData() = default;
        BreathParameterData(CubismIdHandle parameterId, csmFloat32 offset, csmFloat32 peak, csmFloat32 cycle,
                            csmFloat32 weight)
            : ParameterId(parameterId), Offset(offset), Peak(peak), Cycle(cycle), Weight(weight)
        {
        }
        CubismIdHandle ParameterId = nullptr;
        csmFloat32 Offset = 0.0f;
        csmFloat32 Peak = 0.0f;
        csmFloat32 Cycle = 1.0f; // seconds
        csmFloat32 Weight = 1.0f;
    };

    static CubismBreath* Create();
    static void Delete(CubismBreath* breath);

    void SetParameters(const csmVector<BreathParameterData>& breathParameters) { m_parameters = breathParameters; }
    const csmVector<BreathParameterData>& GetParameters() const { return m_parameters; }

    void UpdateParameters(CubismModel* model, csmFloat32 deltaTimeSeconds);

private:
    CubismBreath() = default;

    csmVector<BreathParameterData> m_parameters;
    double m_currentTime = 0.0;
};

} // namespace Csm
