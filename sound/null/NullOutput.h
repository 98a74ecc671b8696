// The output used when no audio device opens: it plays nothing, but each
// voice counts its play time on the system's clock from the decoded length,
// so "is playing" answers as it would with a device.
// Not done: nothing is mixed or written anywhere.
#pragma once

#include "sound/Output.h"

namespace sound {

class NullOutput final : public Output {
public:
    explicit NullOutput(SteadyClock clock);

    const char* Name() const override { return "null"; }
    std::unique_ptr<OutputBuffer> Upload(const PcmData& pcm) override;
    std::unique_ptr<OutputVoice> CreateVoice() override;

private:
    SteadyClock m_clock;
};

}  // namespace sound
