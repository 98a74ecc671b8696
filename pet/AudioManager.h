// The pet's sounds: the start sound, idle sounds, reactions and touch sounds
// from "resources/audios/", one at a time (a request while a sound plays is
// dropped), and whether one plays (the mouth flap). Built on our engine in
// sound/. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sound/SoundChannel.h"
#include "sound/SoundSystem.h"

namespace sound {
class Sound;
}

enum SoundCategory : int { SoundStart = 0, SoundIdle = 1, SoundReaction = 2 };

class AudioManager {
public:
    static AudioManager* GetInstance();
    // Deletes the instance; its sounds go with the system's release.
    static void DestroyInstance();

    // Creates the sound system and sorts the folder's files by their first
    // letter ("s" start, "i" idle, "r" reaction). Without a system nothing
    // plays, but the lists are still built. Always true. `options` chooses the
    // output and the clock (tests use the null output and their own clock).
    // Waits a few seconds at most for the sound device (the sounds play
    // silently until it opens), less when the program is asked to end.
    bool Initialize(sound::SystemOptions options = {});
    // Plays entry r modulo the list size of the category; nothing for an
    // unknown category or an empty list.
    void PlayFromCategory(int category, int r);
    // PlayFromCategory(category, RandomDraw() % 100).
    void PlayRandomOf(int category);
    // Plays one file unless muted or a sound still plays.
    void PlayFile(const std::wstring& path);
    // True while the latest sound plays; a failed query counts as not playing.
    bool IsPlaying();
    // Places the current sound from the window's place on the screen, then
    // updates the sound system.
    void UpdatePosition(int x, int y, int width, int height, int screenWidth, int screenHeight);
    void ReleaseSystem();

    // For tests and diagnostics.
    const std::vector<std::wstring>& Sounds(int category) const;
    sound::Channel CurrentChannel() const { return m_channel; }
    size_t CachedSounds() const { return m_cache.size(); }
    sound::System* System() const { return m_system.get(); }

private:
    AudioManager() = default;
    ~AudioManager();

    std::unique_ptr<sound::System> m_system;
    sound::Channel m_channel;
    std::map<std::wstring, sound::Sound*> m_cache;
    std::vector<std::wstring> m_startSounds;
    std::vector<std::wstring> m_idleSounds;
    std::vector<std::wstring> m_reactionSounds;
};
