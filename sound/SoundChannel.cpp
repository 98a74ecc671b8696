/*
 * Each Channel call finds its slot in the owning System and answers InvalidHandle when there is no
 * system or no slot. A channel is therefore a handle that goes stale once its slot is gone.
 * Volumes are checked and clamped before they reach the voice, and 3D attributes are only stored
 * in the slot.
 */
#include "sound/SoundChannel.h"

#include <cmath>

#include "base/Log.h"
#include "sound/SoundSystem.h"

namespace sound {

Result Channel::SetPaused(bool paused)
{
    System::Slot* slot = m_system ? m_system->Find(*this) : nullptr;
    if (!slot) return Result::InvalidHandle;
    return slot->voice->SetPaused(paused);
}

Result Channel::SetVolume(float volume)
{
    System::Slot* slot = m_system ? m_system->Find(*this) : nullptr;
    if (!slot) return Result::InvalidHandle;
    float gain = volume;
    // Clamped to the range SetGain expects: NaN or -0.5 gives 0, and anything above MaxVolume
    // gives MaxVolume.
    if (!std::isfinite(volume) || volume < 0.0f) {
        Log(LogWarn, "[Sound]Volume %g is not a gain, playing silently", static_cast<double>(volume));
        gain = 0.0f;
    } else if (volume > System::MaxVolume) {
        Log(LogWarn, "[Sound]Volume %g is above the limit, playing at %g", static_cast<double>(volume),
            static_cast<double>(System::MaxVolume));
        gain = System::MaxVolume;
    }
    // The slot keeps the clamped gain, so GetVolume reports what the voice was given, not what was
    // asked.
    slot->volume = gain;
    return slot->voice->SetGain(gain);
}

Result Channel::GetVolume(float* volume)
{
    System::Slot* slot = m_system ? m_system->Find(*this) : nullptr;
    // A missing slot is reported before a null out pointer.
    if (!slot || !volume) return slot ? Result::InvalidParam : Result::InvalidHandle;
    *volume = slot->volume;
    return Result::Ok;
}

Result Channel::Set3DAttributes(const Vector* position, const Vector* velocity)
{
    System::Slot* slot = m_system ? m_system->Find(*this) : nullptr;
    if (!slot) return Result::InvalidHandle;
    // A null pointer leaves that attribute as it was.
    if (position) slot->position = *position;
    if (velocity) slot->velocity = *velocity;
    return Result::Ok;
}

Result Channel::Get3DAttributes(Vector* position, Vector* velocity)
{
    System::Slot* slot = m_system ? m_system->Find(*this) : nullptr;
    if (!slot) return Result::InvalidHandle;
    if (position) *position = slot->position;
    if (velocity) *velocity = slot->velocity;
    return Result::Ok;
}

Result Channel::IsPlaying(bool* playing)
{
    if (!playing) return Result::InvalidParam;
    *playing = false;
    System::Slot* slot = m_system ? m_system->Find(*this) : nullptr;
    if (!slot) return Result::InvalidHandle;
    *playing = true;
    return Result::Ok;
}

Result Channel::GetCurrentSound(Sound** sound)
{
    if (!sound) return Result::InvalidParam;
    *sound = nullptr;
    System::Slot* slot = m_system ? m_system->Find(*this) : nullptr;
    if (!slot) return Result::InvalidHandle;
    *sound = slot->sound;
    return Result::Ok;
}

}  // namespace sound
