// A handle to one playing sound, as PlaySound returned it. Copyable; once its
// sound has ended (or was stopped) the handle is stale and its calls answer
// InvalidHandle. A handle must not outlive its System.
// The thread that drives the System.
#pragma once

#include <cstdint>

#include "sound/SoundResult.h"

namespace sound {

class Sound;
class System;

struct Vector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

class Channel {
public:
    Channel() = default;
    // False for a handle that never named a channel.
    explicit operator bool() const { return m_system != nullptr; }

    Result SetPaused(bool paused);
    // A linear gain: 1 as recorded, 2 twice as loud. A negative or non-finite
    // gain plays silently, one above System::MaxVolume at that limit; both
    // with a log line.
    Result SetVolume(float volume);
    Result GetVolume(float* volume);
    // Kept for the channel; the engine plays 2D sounds, so they are not heard.
    Result Set3DAttributes(const Vector* position, const Vector* velocity);
    Result Get3DAttributes(Vector* position, Vector* velocity);
    // A paused channel counts as playing; a channel whose sound has ended
    // answers InvalidHandle with false.
    Result IsPlaying(bool* playing);
    Result GetCurrentSound(Sound** sound);

private:
    friend class System;
    Channel(System* system, int slot, uint32_t generation) : m_system(system), m_slot(slot), m_generation(generation) {}

    System* m_system = nullptr;
    int m_slot = -1;
    uint32_t m_generation = 0;
};

}  // namespace sound
