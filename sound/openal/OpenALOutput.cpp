/*
 * Implements Output over OpenAL: Open makes the default device and a current context, Upload
 * copies decoded 16-bit samples into an AL buffer, and CreateVoice wraps one AL source set
 * head-relative at the listener. A voice starts its buffer rewound, and SetPaused plays or pauses
 * it according to the source's state. Every AL call works on the current context, so buffers and
 * voices must go before the output closes it.
 */
#include "sound/openal/OpenALOutput.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>

#include "base/Log.h"

namespace sound {

namespace {

class OpenALBuffer final : public OutputBuffer {
public:
    OpenALBuffer(ALuint id, double seconds) : OutputBuffer(seconds), m_id(id) {}
    ~OpenALBuffer() override { alDeleteBuffers(1, &m_id); }
    ALuint Id() const { return m_id; }

private:
    ALuint m_id;
};

class OpenALVoice final : public OutputVoice {
public:
    explicit OpenALVoice(ALuint source) : m_source(source)
    {
        // A 2D sound: at the listener, whatever the listener does.
        alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(m_source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
    }

    ~OpenALVoice() override
    {
        alSourceStop(m_source);
        // A buffer still attached to a source cannot be deleted, so the source lets go of it
        // first.
        alSourcei(m_source, AL_BUFFER, 0);
        alDeleteSources(1, &m_source);
    }

    Result Start(const OutputBuffer& buffer) override
    {
        alSourceStop(m_source);
        // The cast needs a buffer from this output's Upload; SwitchOutput drops every old buffer,
        // so a voice never gets another output's.
        alSourcei(m_source, AL_BUFFER, static_cast<ALint>(static_cast<const OpenALBuffer&>(buffer).Id()));
        // Rewinding leaves the source in AL_INITIAL, which IsPlaying counts as paused, until
        // SetPaused(false) plays it.
        alSourceRewind(m_source);
        m_started = alGetError() == AL_NO_ERROR;
        return m_started ? Result::Ok : Result::OutputFailed;
    }

    Result SetPaused(bool paused) override
    {
        if (!m_started) return Result::Ok;
        ALint state = State();
        if (paused && state == AL_PLAYING) alSourcePause(m_source);
        // A stopped source, one that has played to its end, is not started again; a call that
        // matches the current state does nothing.
        if (!paused && (state == AL_INITIAL || state == AL_PAUSED)) alSourcePlay(m_source);
        return alGetError() == AL_NO_ERROR ? Result::Ok : Result::OutputFailed;
    }

    Result SetGain(float gain) override
    {
        // The default maximum of 1 would quietly cap a louder volume.
        alSourcef(m_source, AL_MAX_GAIN, std::max(1.0f, gain));
        // Example: a gain of 3 lifts AL_MAX_GAIN to 3 first; a gain of 0.5 keeps it at 1.
        alSourcef(m_source, AL_GAIN, gain);
        return alGetError() == AL_NO_ERROR ? Result::Ok : Result::OutputFailed;
    }

    void Stop() override
    {
        alSourceStop(m_source);
        m_started = false;
    }

    bool IsPlaying() override
    {
        if (!m_started) return false;
        ALint state = State();
        // AL_INITIAL: readied and not yet unpaused, which counts as paused.
        if (state == AL_PLAYING || state == AL_PAUSED || state == AL_INITIAL) return true;
        m_started = false;
        return false;
    }

private:
    ALint State() const
    {
        ALint state = AL_STOPPED;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        return state;
    }

    ALuint m_source;
    bool m_started = false;
};

}  // namespace

void OpenALOutput::DeviceCloser::operator()(ALCdevice* device) const
{
    alcCloseDevice(device);
}

void OpenALOutput::ContextCloser::operator()(ALCcontext* context) const
{
    // Destroying the current context is an error in ALC, so it is unset first.
    if (alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}

OpenedOutput OpenALOutput::Open()
{
    std::unique_ptr<OpenALOutput> output(new OpenALOutput());
    output->m_device.reset(alcOpenDevice(nullptr));
    if (!output->m_device) {
        return {nullptr, LogLevelInfo, "[Sound]No audio device could be opened, sounds play silently"};
    }
    output->m_context.reset(alcCreateContext(output->m_device.get(), nullptr));
    // On either failure the partly built output is destroyed on return, closing what it opened.
    if (!output->m_context || !alcMakeContextCurrent(output->m_context.get())) {
        return {nullptr, LogWarn, "[Sound]The audio device has no usable context, sounds play silently"};
    }
    // Clears any pending error so that later checks see only their own calls.
    alGetError();
    return {std::move(output), LogLevelInfo, ""};
}

OpenALOutput::~OpenALOutput() = default;

std::unique_ptr<OutputBuffer> OpenALOutput::Upload(const PcmData& pcm)
{
    ALuint id = 0;
    alGetError();
    alGenBuffers(1, &id);
    if (alGetError() != AL_NO_ERROR) return nullptr;
    // Any channel count but 2 is uploaded as mono. Byte size example: one second of stereo at
    // 44100 Hz is 88200 samples, 176400 bytes.
    ALenum format = pcm.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    alBufferData(id, format, pcm.samples.data(), static_cast<ALsizei>(pcm.samples.size() * sizeof(int16_t)),
                 pcm.sampleRate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &id);
        return nullptr;
    }
    return std::make_unique<OpenALBuffer>(id, pcm.Seconds());
}

std::unique_ptr<OutputVoice> OpenALOutput::CreateVoice()
{
    ALuint source = 0;
    alGetError();
    alGenSources(1, &source);
    // Fails once the device has no more sources; PlaySound then answers NoFreeChannel.
    if (alGetError() != AL_NO_ERROR) return nullptr;
    return std::make_unique<OpenALVoice>(source);
}

}  // namespace sound
