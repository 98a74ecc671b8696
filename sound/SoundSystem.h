// Our small audio engine, in the shape of the calls the pet makes: create and
// initialise a system, create sounds from files, play them on channels
// (started paused, then unpaused), set a channel's volume and 3D attributes,
// ask whether it is playing, update, release. Decoded buffers are cached per
// file. Over OpenAL Soft, or the null output when no device opens.
// One thread at a time (the pet uses it from the main thread only).
// Not done: 3D panning (every sound plays as a 2D sound), streaming, looping.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sound/Output.h"
#include "sound/SoundChannel.h"
#include "sound/SoundResult.h"

namespace sound {

class Sound;

enum class OutputType {
    // OpenAL Soft's default device, or the null output when none opens.
    Automatic,
    // The null output, whatever devices there are.
    NoSound,
};

struct SystemOptions {
    OutputType output = OutputType::Automatic;
    // Seconds on a monotonic clock; empty: the steady clock.
    SteadyClock clock;
};

// CreateSound modes.
inline constexpr unsigned ModeDefault = 0;
// A 2D sound at the listener; the only placement this engine plays.
inline constexpr unsigned ModeHeadRelative = 0x40000;

class System {
public:
    // The loudest gain a channel plays at; louder volumes are clamped.
    static constexpr float MaxVolume = 10.0f;

    static Result Create(std::unique_ptr<System>& out, SystemOptions options = {});
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // Opens the output and makes room for `maxChannels` channels (1 to 4096).
    Result Init(int maxChannels, unsigned flags);
    // Decodes the file on its first use; later sounds of the same path share
    // the decoded buffer. The sound belongs to the system until released.
    Result CreateSound(const std::string& utf8Path, unsigned mode, Sound** out);
    // Starts `sound` on a free channel; paused: it waits for SetPaused(false).
    Result PlaySound(Sound* sound, bool paused, Channel* out);
    Result Update();
    // Stops every channel, frees every sound, closes the output. Channels and
    // sounds of the system are invalid afterwards. Idempotent.
    Result Release();

    // "OpenAL Soft" or "null" once initialised, else "".
    const char* OutputName() const;
    // How many files have been decoded since Create.
    int DecodeCount() const { return m_decodeCount; }

private:
    friend class Channel;
    friend class Sound;

    struct Slot {
        std::unique_ptr<OutputVoice> voice;
        uint32_t generation = 0;
        Sound* sound = nullptr;
        float volume = 1.0f;
        Vector position{};
        Vector velocity{};
    };

    explicit System(SystemOptions options);
    // The slot a handle names, or null when the handle is stale.
    Slot* Find(const Channel& channel);
    void ReleaseSound(Sound* sound);

    SteadyClock m_clock;
    OutputType m_outputType;
    std::unique_ptr<Output> m_output;
    std::map<std::string, std::shared_ptr<OutputBuffer>> m_buffers;
    std::vector<std::unique_ptr<Sound>> m_sounds;
    std::vector<Slot> m_slots;
    int m_decodeCount = 0;
};

}  // namespace sound
