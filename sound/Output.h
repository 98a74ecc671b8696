// The contract between the sound system and its outputs: OpenAL Soft when a
// device opens, the null output otherwise. Outputs are driven by one thread
// at a time, the one that drives the owning System.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "sound/PcmDecoder.h"
#include "sound/SoundResult.h"

namespace sound {

// A decoded sound as the output holds it.
class OutputBuffer {
public:
    virtual ~OutputBuffer() = default;
    double Seconds() const { return m_seconds; }

protected:
    explicit OutputBuffer(double seconds) : m_seconds(seconds) {}

private:
    double m_seconds;
};

// The output's side of one channel slot.
class OutputVoice {
public:
    virtual ~OutputVoice() = default;
    // Stops what played and readies `buffer` from its start, paused.
    virtual Result Start(const OutputBuffer& buffer) = 0;
    virtual Result SetPaused(bool paused) = 0;
    // `gain` is already checked: finite, 0 to System::MaxVolume.
    virtual Result SetGain(float gain) = 0;
    virtual void Stop() = 0;
    // True from Start until the end of the buffer has been played; a paused
    // voice counts as playing.
    virtual bool IsPlaying() = 0;
};

class Output {
public:
    virtual ~Output() = default;
    virtual const char* Name() const = 0;
    // Null when the output cannot take the sound.
    virtual std::unique_ptr<OutputBuffer> Upload(const PcmData& pcm) = 0;
    // Null when the output has no voice left.
    virtual std::unique_ptr<OutputVoice> CreateVoice() = 0;
    virtual void Update() {}
};

// What opening a device gave: the output, or none and the log line that says
// why (written by the thread that drives the System, never the opener's).
struct OpenedOutput {
    std::unique_ptr<Output> output;
    int failureLevel = 0;
    std::string failure;
};

// Opens a device. It may wait as long as the device's driver does; it runs on
// a thread of its own (DeviceOpener) and must not log.
using OutputOpener = std::function<OpenedOutput()>;

}  // namespace sound
