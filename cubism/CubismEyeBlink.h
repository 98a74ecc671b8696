// Automatic eye blinking: a state machine (first, interval, closing, closed,
// opening) over its own clock, advanced by each update's delta time. The next
// blink comes between 0.5 and 1.5 blinking intervals after the last one (a
// random draw; the random source can be replaced for tests). It writes the
// open value (1 open, 0 closed) to its parameters.
#pragma once

#include <functional>

#include "cubism/CubismAllocated.h"
#include "cubism/CubismId.h"

namespace Csm {

class CubismModel;
class ICubismModelSetting;

class CubismEyeBlink : public CubismAllocated {
public:
    enum EyeState {
        EyeState_First = 0,
        EyeState_Interval,
        EyeState_Closing,
        EyeState_Closed,
        EyeState_Opening,
    };

    // With the setting's eye-blink parameters (none without a setting).
    static CubismEyeBlink* Create(ICubismModelSetting* modelSetting = nullptr);
    static void Delete(CubismEyeBlink* eyeBlink);

    // Mean seconds between blinks (4 s by default).
    void SetBlinkingInterval(csmFloat32 blinkingInterval) { m_blinkingInterval = blinkingInterval; }
    // Seconds for closing, staying closed and opening (0.1, 0.05, 0.15).
    void SetBlinkingSettings(csmFloat32 closing, csmFloat32 closed, csmFloat32 opening);
    void SetParameterIds(const csmVector<CubismIdHandle>& parameterIds) { m_parameterIds = parameterIds; }
    const csmVector<CubismIdHandle>& GetParameterIds() const { return m_parameterIds; }
    // A source of uniform numbers in [0, 1]; rand() by default.
    void SetRandomSource(std::function<csmFloat32()> random) { m_random = std::move(random); }

    void UpdateParameters(CubismModel* model, csmFloat32 deltaTimeSeconds);

    EyeState GetState() const { return m_state; }

private:
    CubismEyeBlink() = default;
    csmFloat32 NextBlinkingTime();

    EyeState m_state = EyeState_First;
    csmVector<CubismIdHandle> m_parameterIds;
    csmFloat32 m_userTimeSeconds = 0.0f;
    csmFloat32 m_stateStartTime = 0.0f;
    csmFloat32 m_nextBlinkingTime = 0.0f;
    csmFloat32 m_blinkingInterval = 4.0f;
    csmFloat32 m_closingSeconds = 0.1f;
    csmFloat32 m_closedSeconds = 0.05f;
    csmFloat32 m_openingSeconds = 0.15f;
    std::function<csmFloat32()> m_random;
};

} // namespace Csm
