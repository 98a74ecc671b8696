// The output over OpenAL Soft: the default device, one context, one AL
// source per channel slot, one AL buffer per decoded file. Sounds play as 2D
// sounds (head-relative at the listener); gains above 1 raise the source's
// AL_MAX_GAIN so they are heard as asked.
#pragma once

#include <AL/alc.h>

#include <memory>

#include "sound/Output.h"

namespace sound {

class OpenALOutput final : public Output {
public:
    // The default device with a current context, or no output and the
    // reason. Logs nothing: it runs on the opener's thread (DeviceOpener),
    // where it may wait as long as the device's driver does.
    static OpenedOutput Open();
    ~OpenALOutput() override;

    const char* Name() const override { return "OpenAL Soft"; }
    std::unique_ptr<OutputBuffer> Upload(const PcmData& pcm) override;
    std::unique_ptr<OutputVoice> CreateVoice() override;

private:
    struct DeviceCloser {
        void operator()(ALCdevice* device) const;
    };
    struct ContextCloser {
        void operator()(ALCcontext* context) const;
    };

    OpenALOutput() = default;

    // The context goes before the device.
    std::unique_ptr<ALCdevice, DeviceCloser> m_device;
    std::unique_ptr<ALCcontext, ContextCloser> m_context;
};

}  // namespace sound
