// Our small audio engine, in the shape of the calls the pet makes: create and
// initialise a system, create sounds from files, play them on channels
// (started paused, then unpaused), set a channel's volume and 3D attributes,
// ask whether it is playing, update, release. Decoded buffers are cached per
// file. Over OpenAL Soft, or the null output when no device opens, or until a
// slow device opens. One thread at a time (the pet uses it from the main
// thread only); the device is opened on a thread of its own (DeviceOpener).
// Not done: 3D panning (every sound plays as a 2D sound), streaming, looping.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sound/DeviceOpener.h"
#include "sound/Output.h"
#include "sound/SoundChannel.h"
#include "sound/SoundResult.h"

namespace sound {

class Sound;

enum class OutputType {
    // OpenAL Soft's default device, or the null output when none opens; the
    // null output also while the device is slow to open, until it has.
    Automatic,
    // The null output, whatever devices there are.
    NoSound,
};

struct SystemOptions {
    OutputType output = OutputType::Automatic;
    // Seconds on a monotonic clock; empty: the steady clock.
    SteadyClock clock;
    // Automatic: opens the device; empty: OpenAL Soft's default device.
    OutputOpener openDevice;
    // How long Init waits for the device to open.
    double openSeconds = 3.0;
    // Asked while Init waits for the device; true ends the wait (the
    // program is to end). Empty: the wait ends only as above.
    std::function<bool()> stopWaiting;
    // Test seam: runs on the opening thread once it is done, what the open
    // gave published for Update (or left to that thread when the system has
    // gone).
    std::function<void()> deviceOpenDone;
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
    // Waits for the device at most SystemOptions::openSeconds, then plays
    // on the null output (with a log line) until it opens; Update takes it
    // then, once no sound plays.
    Result Init(int maxChannels, unsigned flags);
    // Decodes the file on its first use; later sounds of the same path share
    // the decoded buffer. The sound belongs to the system until released.
    Result CreateSound(const std::string& utf8Path, unsigned mode, Sound** out);
    // Starts `sound` on a free channel; paused: it waits for SetPaused(false).
    Result PlaySound(Sound* sound, bool paused, Channel* out);
    // Updates the output; takes a device that opened late.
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
    // The buffer of `utf8Path` on the current output, decoded on its first
    // use; null with the reason in `result` when it cannot be.
    std::shared_ptr<OutputBuffer> BufferFor(const std::string& utf8Path, Result& result);
    void OpenDevice();
    // Takes the device once its open has returned and no sound plays.
    void TakeLateDevice();
    void SwitchOutput(std::unique_ptr<Output> output);

    SteadyClock m_clock;
    OutputType m_outputType;
    OutputOpener m_openDevice;
    double m_openSeconds;
    std::function<bool()> m_stopWaiting;
    std::function<void()> m_deviceOpenDone;
    // While a device opens after Init has stopped waiting for it.
    std::unique_ptr<DeviceOpener> m_opener;
    std::unique_ptr<Output> m_output;
    std::map<std::string, std::shared_ptr<OutputBuffer>> m_buffers;
    std::vector<std::unique_ptr<Sound>> m_sounds;
    std::vector<Slot> m_slots;
    int m_decodeCount = 0;
};

}  // namespace sound
