/*
 * Runs the engine. Init opens an output, the device through DeviceOpener or else the null output.
 * CreateSound decodes a path once and shares its buffer, and PlaySound starts that buffer on the
 * first idle slot, returning a Channel of slot index and generation that Find checks on every
 * channel call. A device that opens after Init's wait stays in m_opener until Update, through
 * TakeLateDevice, takes it once no voice plays. SwitchOutput then drops every voice and buffer, so
 * sounds upload again when they next play.
 */
#include "sound/SoundSystem.h"

#include <algorithm>

#include "base/Log.h"
#include "sound/PcmDecoder.h"
#include "sound/Sound.h"
#include "sound/null/NullOutput.h"
#include "sound/openal/OpenALOutput.h"

namespace sound {

namespace {

constexpr int MaxChannels = 4096;

}  // namespace

Result System::Create(std::unique_ptr<System>& out, SystemOptions options)
{
    out.reset(new System(std::move(options)));
    return Result::Ok;
}

System::System(SystemOptions options)
    : m_clock(options.clock ? std::move(options.clock) : SteadyClock(SteadySeconds)), m_outputType(options.output),
      m_openDevice(options.openDevice ? std::move(options.openDevice) : OutputOpener(OpenALOutput::Open)),
      m_openSeconds(options.openSeconds), m_stopWaiting(std::move(options.stopWaiting)),
      m_deviceOpenDone(std::move(options.deviceOpenDone))
{
}

System::~System()
{
    Release();
}

// A second Init answers InvalidParam because m_output is already set. With OutputType::NoSound, or
// when the device does not open within the wait, the null output is used; slots start without
// voices and get them in PlaySound.
Result System::Init(int maxChannels, unsigned)
{
    if (m_output) return Result::InvalidParam;
    if (maxChannels < 1 || maxChannels > MaxChannels) return Result::InvalidParam;
    if (m_outputType == OutputType::Automatic) OpenDevice();
    if (!m_output) m_output = std::make_unique<NullOutput>(m_clock);
    m_slots.resize(static_cast<size_t>(maxChannels));
    return Result::Ok;
}

// When the open finishes within the wait, its result is taken at once; otherwise m_opener stays
// set and each Update asks for it again.
void System::OpenDevice()
{
    m_opener = DeviceOpener::Start(m_openDevice, m_deviceOpenDone);
    if (!m_opener) return;
    if (m_opener->Wait(m_openSeconds, m_stopWaiting)) {
        std::optional<OpenedOutput> opened = m_opener->Take();
        m_opener.reset();
        if (opened && opened->output) {
            m_output = std::move(opened->output);
        } else if (opened) {
            Log(opened->failureLevel, "%s", opened->failure.c_str());
        }
        return;
    }
    // The program is ending: no line about sounds it will not play.
    if (m_stopWaiting && m_stopWaiting()) return;
    Log(LogWarn, "[Sound]The audio device did not open within %g s, sounds play silently until it does", m_openSeconds);
}

void System::TakeLateDevice()
{
    // A sound that started on the null output ends there: the switch cuts
    // nothing short and starts nothing again.
    for (Slot& slot : m_slots) {
        // A paused voice counts as playing too, so a sound left paused holds off the switch for as
        // long as it stays paused.
        if (slot.voice && slot.voice->IsPlaying()) return;
    }
    // Take gives nothing while the open is still running; the check repeats on the next Update.
    std::optional<OpenedOutput> opened = m_opener->Take();
    if (!opened) return;
    m_opener.reset();
    if (!opened->output) {
        Log(opened->failureLevel, "%s", opened->failure.c_str());
        return;
    }
    SwitchOutput(std::move(opened->output));
    LogInfo("[Sound]The audio device opened late, sounds play on it from now on");
}

void System::SwitchOutput(std::unique_ptr<Output> output)
{
    // The old output's voices and buffers go before it; every channel handle
    // goes stale, and each sound is uploaded to the new output when it next
    // plays.
    for (Slot& slot : m_slots) {
        slot.voice.reset();
        slot.sound = nullptr;
        // Bumping the generation, not only clearing the voice, keeps an old handle from naming the
        // voice a later PlaySound creates in this slot.
        ++slot.generation;
    }
    for (const std::unique_ptr<Sound>& sound : m_sounds) sound->m_buffer.reset();
    // With the cache cleared, BufferFor decodes each file again for the new output, so DecodeCount
    // rises once more for each path played.
    m_buffers.clear();
    m_output = std::move(output);
}

std::shared_ptr<OutputBuffer> System::BufferFor(const std::string& utf8Path, Result& result)
{
    result = Result::Ok;
    // operator[] inserts an empty entry for a new path; both failure paths erase it, so the map
    // holds only uploaded buffers. The reference stays valid across the decode because std::map
    // does not move its elements.
    std::shared_ptr<OutputBuffer>& buffer = m_buffers[utf8Path];
    if (buffer) return buffer;
    PcmData pcm;
    result = PcmDecoder::DecodeFile(utf8Path, pcm);
    if (result != Result::Ok) {
        m_buffers.erase(utf8Path);
        return nullptr;
    }
    // Counted before the upload, so a file that decodes but fails to upload still counts.
    ++m_decodeCount;
    std::unique_ptr<OutputBuffer> uploaded = m_output->Upload(pcm);
    if (!uploaded) {
        m_buffers.erase(utf8Path);
        result = Result::OutputFailed;
        return nullptr;
    }
    buffer = std::move(uploaded);
    return buffer;
}

Result System::CreateSound(const std::string& utf8Path, unsigned, Sound** out)
{
    if (!out) return Result::InvalidParam;
    *out = nullptr;
    if (!m_output) return Result::NotReady;

    Result result = Result::Ok;
    std::shared_ptr<OutputBuffer> buffer = BufferFor(utf8Path, result);
    if (!buffer) return result;
    // Each call makes a new Sound, even for a path already loaded; sounds of one path share one
    // buffer and one decode.
    m_sounds.push_back(std::unique_ptr<Sound>(new Sound(this, utf8Path, buffer)));
    *out = m_sounds.back().get();
    return Result::Ok;
}

Result System::PlaySound(Sound* sound, bool paused, Channel* out)
{
    // Any failure below leaves *out an empty handle that converts to false.
    if (out) *out = Channel();
    if (!m_output) return Result::NotReady;
    if (!sound || sound->m_system != this) return Result::InvalidParam;
    if (!sound->m_buffer) {
        // Its buffer was the null output's, before the device opened.
        Result result = Result::Ok;
        sound->m_buffer = BufferFor(sound->m_path, result);
        if (!sound->m_buffer) return result;
    }

    // Example: with slot 0 paused and slot 1 ended, slot 1 is taken and its voice is reused.
    auto free = std::find_if(m_slots.begin(), m_slots.end(),
                             [](Slot& slot) { return !slot.voice || !slot.voice->IsPlaying(); });
    if (free == m_slots.end()) return Result::NoFreeChannel;
    Slot& slot = *free;
    if (!slot.voice) {
        slot.voice = m_output->CreateVoice();
        if (!slot.voice) return Result::NoFreeChannel;
    }
    // Start leaves the voice paused at the beginning, so gain and pause below apply before
    // anything is heard. On failure the slot keeps its old generation and sound.
    Result started = slot.voice->Start(*sound->m_buffer);
    if (started != Result::Ok) return started;
    ++slot.generation;
    slot.sound = sound;
    slot.volume = 1.0f;
    slot.position = Vector{};
    slot.velocity = Vector{};
    slot.voice->SetGain(1.0f);
    if (!paused) slot.voice->SetPaused(false);
    if (out) *out = Channel(this, static_cast<int>(free - m_slots.begin()), slot.generation);
    return Result::Ok;
}

// Answers NotReady before Init and after Release. A late device is taken before the output's
// update, so a switch runs the new output's Update at once.
Result System::Update()
{
    if (!m_output) return Result::NotReady;
    if (m_opener) TakeLateDevice();
    m_output->Update();
    return Result::Ok;
}

Result System::Release()
{
    // A device still opening is left to its thread.
    m_opener.reset();
    // Voices before the buffers they play, buffers before the output.
    m_slots.clear();
    m_sounds.clear();
    m_buffers.clear();
    // The output goes last, since the voices and buffers released above belong to it; a second
    // call finds everything empty.
    m_output.reset();
    return Result::Ok;
}

const char* System::OutputName() const
{
    return m_output ? m_output->Name() : "";
}

System::Slot* System::Find(const Channel& channel)
{
    // The range check also turns away every handle after Release, when m_slots is empty.
    if (channel.m_system != this || channel.m_slot < 0 || channel.m_slot >= static_cast<int>(m_slots.size())) {
        return nullptr;
    }
    Slot& slot = m_slots[static_cast<size_t>(channel.m_slot)];
    // As with the engine this stands in for, a channel lives while its sound
    // plays (or is paused); after that its handle is stale.
    if (slot.generation != channel.m_generation || !slot.voice || !slot.voice->IsPlaying()) return nullptr;
    return &slot;
}

void System::ReleaseSound(Sound* sound)
{
    for (Slot& slot : m_slots) {
        if (slot.sound != sound) continue;
        // Stop makes IsPlaying answer false, so Find rejects the handle though the generation
        // stays. The buffer stays cached for the next sound of this path.
        if (slot.voice) slot.voice->Stop();
        slot.sound = nullptr;
    }
    std::erase_if(m_sounds, [sound](const std::unique_ptr<Sound>& owned) { return owned.get() == sound; });
}

}  // namespace sound
