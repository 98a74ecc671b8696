/*
 * Holds one queued motion, with its ownership and fade-out state. The destructor frees the motion
 * only when the entry was made with autoDelete, and the fade-out calls mark the entry for fading.
 */
#include "cubism/CubismMotionQueueEntry.h"

#include "cubism/ACubismMotion.h"

namespace Csm {

CubismMotionQueueEntry::CubismMotionQueueEntry(ACubismMotion* motion, csmBool autoDelete)
    : m_motion(motion), m_autoDelete(autoDelete)
{
}

CubismMotionQueueEntry::~CubismMotionQueueEntry()
{
    // With autoDelete false, the caller stays the owner of the motion.
    if (m_autoDelete) ACubismMotion::Delete(m_motion);
}

void CubismMotionQueueEntry::SetFadeOut(csmFloat32 fadeOutSeconds)
{
    // Only records the fade; no end time is set, unlike StartFadeOut.
    m_fadeOutSeconds = fadeOutSeconds;
    m_triggeredFadeOut = true;
}

void CubismMotionQueueEntry::StartFadeOut(csmFloat32 fadeOutSeconds, csmFloat32 userTimeSeconds)
{
    const csmFloat32 end = userTimeSeconds + (fadeOutSeconds > 0.0f ? fadeOutSeconds : 0.0f);
    m_fadeOutSeconds = fadeOutSeconds;
    m_triggeredFadeOut = true;
    // A negative end time means that none is set yet. An earlier end is kept: at user time 10 with
    // a 1 s fade the end would be 11, but an existing end of 10.5 stays.
    if (m_endTime < 0.0f || end < m_endTime) m_endTime = end;
}

} // namespace Csm
