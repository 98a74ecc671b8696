#include "sound/PcmDecoder.h"

#include <sndfile.h>

#include <filesystem>
#include <memory>

namespace sound {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// Longer files are refused rather than held in memory whole.
constexpr int64_t MaxFrames = 48000LL * 60 * 10;

}  // namespace

Result PcmDecoder::DecodeFile(const std::string& utf8Path, PcmData& out)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(utf8Path), ec)) return Result::FileNotFound;

    SF_INFO info{};
    SndfilePtr file(sf_open(utf8Path.c_str(), SFM_READ, &info));
    if (!file) return Result::BadFormat;
    if (info.channels < 1 || info.channels > 2 || info.samplerate <= 0 || info.frames <= 0 || info.frames > MaxFrames) {
        return Result::BadFormat;
    }
    // Float samples beyond full scale (possible in decoded MP3) are clipped
    // rather than wrapped.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    PcmData pcm;
    pcm.channels = info.channels;
    pcm.sampleRate = info.samplerate;
    pcm.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    // The frame count of a compressed file is an estimate: read what is there.
    sf_count_t read = sf_readf_short(file.get(), pcm.samples.data(), info.frames);
    if (read <= 0) return Result::BadFormat;
    pcm.samples.resize(static_cast<size_t>(read) * info.channels);
    out = std::move(pcm);
    return Result::Ok;
}

}  // namespace sound
