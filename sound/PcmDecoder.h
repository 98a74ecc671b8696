// Decodes a whole sound file into 16-bit PCM with libsndfile (WAV, FLAC, Ogg
// and, with Debian's build, MP3). Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound/SoundResult.h"

namespace sound {

struct PcmData {
    // Interleaved samples, `channels` per frame.
    std::vector<int16_t> samples;
    int channels = 0;
    int sampleRate = 0;

    int64_t Frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
    double Seconds() const { return sampleRate > 0 ? static_cast<double>(Frames()) / sampleRate : 0.0; }
};

class PcmDecoder {
public:
    // Reads `utf8Path` whole. FileNotFound when it cannot be opened, BadFormat
    // when it is not a sound libsndfile knows, has more than two channels or
    // holds no frames.
    static Result DecodeFile(const std::string& utf8Path, PcmData& out);
};

}  // namespace sound
