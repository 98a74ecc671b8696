/*
 * Drives the blink state machine declared in the header. Each UpdateParameters adds the delta to a
 * private clock, makes at most one state change, and writes the resulting open value to every
 * listed parameter. NextBlinkingTime schedules the next closing from the current clock, so the
 * wait is measured from the moment the previous opening finished.
 */
#include "cubism/CubismEyeBlink.h"

#include <algorithm>
#include <cstdlib>

#include "cubism/CubismModel.h"
#include "cubism/ICubismModelSetting.h"

namespace Csm {

CubismEyeBlink* CubismEyeBlink::Create(ICubismModelSetting* modelSetting)
{
    auto* eyeBlink = new CubismEyeBlink();
    if (modelSetting != nullptr) {
        for (csmInt32 i = 0; i < modelSetting->GetEyeBlinkParameterCount(); ++i)
            eyeBlink->m_parameterIds.push_back(modelSetting->GetEyeBlinkParameterId(i));
    }
    return eyeBlink;
}

void CubismEyeBlink::Delete(CubismEyeBlink* eyeBlink) { delete eyeBlink; }

void CubismEyeBlink::SetBlinkingSettings(csmFloat32 closing, csmFloat32 closed, csmFloat32 opening)
{
    m_closingSeconds = closing;
    m_closedSeconds = closed;
    m_openingSeconds = opening;
}

csmFloat32 CubismEyeBlink::NextBlinkingTime()
{
    // Without a replaced source, rand()/RAND_MAX gives a number in [0, 1], and the clamp holds a
    // custom source to that range too. With interval 4 and r 0.25, the next blink is 4 × 0.75 = 3
    // seconds from now.
    csmFloat32 r = m_random ? m_random() : static_cast<csmFloat32>(std::rand()) / static_cast<csmFloat32>(RAND_MAX);
    r = std::clamp(r, 0.0f, 1.0f);
    return m_userTimeSeconds + m_blinkingInterval * (0.5f + r);
}

void CubismEyeBlink::UpdateParameters(CubismModel* model, csmFloat32 deltaTimeSeconds)
{
    m_userTimeSeconds += deltaTimeSeconds;
    const csmFloat32 now = m_userTimeSeconds;
    // A zero or negative length counts as already finished, so a zero-second phase ends on the
    // update after it starts and never divides by zero.
    auto progress = [&](csmFloat32 length) { return length <= 0.0f ? 1.0f : (now - m_stateStartTime) / length; };
    csmFloat32 open = 1.0f;

    switch (m_state) {
    // The first update only schedules the first blink, and the eyes stay open.
    case EyeState_First:
        m_state = EyeState_Interval;
        m_nextBlinkingTime = NextBlinkingTime();
        break;
    case EyeState_Interval:
        if (now >= m_nextBlinkingTime) {
            m_state = EyeState_Closing;
            m_stateStartTime = now;
        }
        break;
    case EyeState_Closing: {
        const csmFloat32 t = progress(m_closingSeconds);
        if (t >= 1.0f) {
            m_state = EyeState_Closed;
            m_stateStartTime = now;
            open = 0.0f;
        } else {
            // Linear: with closing 0.1 s and 0.05 s elapsed, t is 0.5 and open is 0.5.
            open = 1.0f - t;
        }
        break;
    }
    case EyeState_Closed:
        if (progress(m_closedSeconds) >= 1.0f) {
            m_state = EyeState_Opening;
            m_stateStartTime = now;
        }
        open = 0.0f;
        break;
    case EyeState_Opening: {
        const csmFloat32 t = progress(m_openingSeconds);
        // The update that finishes opening writes the default 1, fully open.
        if (t >= 1.0f) {
            m_state = EyeState_Interval;
            m_nextBlinkingTime = NextBlinkingTime();
        } else {
            open = t;
        }
        break;
    }
    }
    for (CubismIdHandle id : m_parameterIds) model->SetParameterValue(id, open);
}

} // namespace Csm
