/*
 * Plays the pet's mp3 files one at a time on the main thread through the sound engine. A single
 * instance is created on first request and deleted by DestroyInstance. Initialize creates the
 * engine system and sorts the sound folder's file names into three lists by their first letter.
 * PlayFile creates each sound once, keeps it in m_cache by path, and plays it on the single
 * m_channel unless a sound is still playing. UpdatePosition places that channel and advances the
 * engine, and ReleaseSystem drops the cache and the channel along with the system.
 */
#include "pet/AudioManager.h"

#include <cstdlib>
#include <exception>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/Random.h"
#include "base/TextConv.h"
#include "pet/LAppPal.h"
#include "platform/ExitRequest.h"
#include "platform/MainThread.h"
#include "sound/Sound.h"
#include "state/DataManager.h"

namespace {

// Under the folder the resources were found in (valid UTF-8: start-up
// chooses no other).
std::wstring SoundFolder()
{
    // The folder path ends in "/", so a list entry is appended to it as it stands.
    return Utf8ToWide(ResourcePath("resources/audios/"));
}

constexpr int ChannelCount = 256;

AudioManager* g_instance = nullptr;

// Settings are read where the sound plays; a game state that cannot start
// leaves the defaults.
bool ConfigBool(const char* key, bool fallback)
{
    // Any std::exception from reaching the store or its config gives the fallback.
    try {
        return DataManager::GetInstance()->Config()->GetConfigBool("audio", key, fallback);
    } catch (const std::exception&) {
        return fallback;
    }
}

int ConfigInt(const char* key, int fallback)
{
    try {
        return DataManager::GetInstance()->Config()->GetConfigInt("audio", key, fallback);
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace

AudioManager* AudioManager::GetInstance()
{
    platform::AssertMainThread();
    if (!g_instance) g_instance = new AudioManager();
    return g_instance;
}

void AudioManager::DestroyInstance()
{
    platform::AssertMainThread();
    delete g_instance;
    g_instance = nullptr;
}

AudioManager::~AudioManager() = default;

bool AudioManager::Initialize(sound::SystemOptions options)
{
    platform::AssertMainThread();
    Log(LogDebug, "[AudioManager]Initialize");
    // A signal while the device is slow to open ends the wait, and start-up
    // stops at its next step.
    if (!options.stopWaiting) options.stopWaiting = [] { return platform::ProgramExitRequested(); };
    std::unique_ptr<sound::System> system;
    // m_system is replaced only when both Create and Init succeed; otherwise it keeps what it
    // held, which is null on the first call.
    if (sound::System::Create(system, std::move(options)) == sound::Result::Ok &&
        system->Init(ChannelCount, 0) == sound::Result::Ok) {
        m_system = std::move(system);
    }

    // Cleared so that a repeat call rebuilds the lists instead of appending duplicates.
    m_startSounds.clear();
    m_idleSounds.clear();
    m_reactionSounds.clear();
    for (const std::wstring& name : ListMp3Files(SoundFolder())) {
        if (name.empty()) continue;
        // Names with any other first letter, such as "t_head.mp3", go in no list; they can still
        // be played by their full path.
        switch (name[0]) {
        case L's': m_startSounds.push_back(name); break;
        case L'i': m_idleSounds.push_back(name); break;
        case L'r': m_reactionSounds.push_back(name); break;
        default: break;
        }
    }
    return true;
}

const std::vector<std::wstring>& AudioManager::Sounds(int category) const
{
    // Static, so the returned reference stays valid for an unknown category.
    static const std::vector<std::wstring> none;
    switch (category) {
    case SoundStart: return m_startSounds;
    case SoundIdle: return m_idleSounds;
    case SoundReaction: return m_reactionSounds;
    default: return none;
    }
}

void AudioManager::PlayFromCategory(int category, int r)
{
    platform::AssertMainThread();
    Log(LogDebug, "[AudioManager]Play Sound: %d %d", category, r);
    const std::vector<std::wstring>& list = Sounds(category);
    // A negative r is dropped because its cast to size_t would wrap. With three entries, r = 7
    // picks 7 % 3 = 1, the second entry.
    if (list.empty() || r < 0) return;
    PlayFile(SoundFolder() + list[static_cast<size_t>(r) % list.size()]);
}

void AudioManager::PlayRandomOf(int category)
{
    PlayFromCategory(category, RandomDraw() % 100);
}

void AudioManager::PlayFile(const std::wstring& path)
{
    platform::AssertMainThread();
    LogWide(LogDebug, L"[AudioManager]Play Sound: %ls", path.c_str());
    if (ConfigBool("mute", false)) return;
    if (!m_system) return;

    // operator[] inserts a null entry. Each failure below erases it, so a later call tries again
    // and CachedSounds counts only created sounds.
    sound::Sound*& cached = m_cache[path];
    if (!cached) {
        std::string utf8;
        try {
            utf8 = WideToUtf8(path);
        } catch (const std::exception&) {
            m_cache.erase(path);
            return;
        }
        sound::Result created = m_system->CreateSound(utf8, sound::ModeHeadRelative, &cached);
        if (created != sound::Result::Ok) {
            m_cache.erase(path);
            Log(LogWarn, "[AudioManager]Cannot play %s: %s", utf8.c_str(), sound::ResultText(created));
            return;
        }
    }
    sound::Sound* sound = cached;
    int volume = ConfigInt("volume", 20);

    // The sound is already created and cached when the request is dropped.
    if (IsPlaying()) return;

    sound::Channel channel;
    // Started paused so the volume is set before anything is heard. The stored volume is in
    // tenths, so the default 20 gives 2.0.
    if (m_system->PlaySound(sound, true, &channel) != sound::Result::Ok) return;
    m_channel = channel;
    m_channel.SetVolume(static_cast<float>(volume) / 10.0f);
    m_channel.SetPaused(false);
}

bool AudioManager::IsPlaying()
{
    platform::AssertMainThread();
    if (!m_system || !m_channel) return false;
    bool playing = false;
    if (m_channel.IsPlaying(&playing) != sound::Result::Ok) return false;
    return playing;
}

void AudioManager::UpdatePosition(int x, int y, int width, int height, int screenWidth, int screenHeight)
{
    platform::AssertMainThread();
    if (!m_system) return;
    if (m_channel && screenWidth > 0 && screenHeight > 0) {
        // -3 at the left or top edge of the screen, 0 at its centre, +3 at the
        // right or bottom edge, a little in front of the listener.
        sound::Vector position;
        // With a 1920-pixel screen, x = 900 and width = 120, the centre is 960, and 960 / 960 * 3
        // - 3 = 0.
        position.x = static_cast<float>((x + width / 2.0) / (screenWidth / 2.0) * 3.0 - 3.0);
        position.y = static_cast<float>((y + height / 2.0) / (screenHeight / 2.0) * 3.0 - 3.0);
        position.z = 2.0f;
        sound::Vector velocity;
        m_channel.Set3DAttributes(&position, &velocity);
    }
    // Runs on every call, even with no channel, so the engine keeps advancing.
    m_system->Update();
}

void AudioManager::ReleaseSystem()
{
    platform::AssertMainThread();
    if (!m_system) return;
    m_system->Release();
    m_system.reset();
    // The sounds and channels were the system's.
    m_cache.clear();
    // Reset so that IsPlaying returns false instead of querying a channel of the released system.
    m_channel = sound::Channel();
}
