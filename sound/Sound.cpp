/*
 * Caches the buffer's length at creation, so GetLengthSeconds still answers while the buffer is
 * null; Release hands the work to its System.
 */
#include "sound/Sound.h"

#include "sound/SoundSystem.h"

namespace sound {

Sound::Sound(System* system, std::string path, std::shared_ptr<OutputBuffer> buffer)
    : m_system(system), m_path(std::move(path)), m_seconds(buffer->Seconds()), m_buffer(std::move(buffer))
{
}

double Sound::GetLengthSeconds() const
{
    return m_seconds;
}

Result Sound::Release()
{
    m_system->ReleaseSound(this);
    return Result::Ok;
}

}  // namespace sound
