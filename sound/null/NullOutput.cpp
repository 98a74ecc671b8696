/*
 * Implements Output without a device: a buffer keeps only its length in seconds, and each voice
 * measures unpaused time on the SteadyClock the output owns, ending once that time reaches the
 * length. Voices hold a reference to that clock, so they must not outlive the NullOutput.
 */
#include "sound/null/NullOutput.h"

namespace sound {

namespace {

class NullBuffer final : public OutputBuffer {
public:
    explicit NullBuffer(double seconds) : OutputBuffer(seconds) {}
};

class NullVoice final : public OutputVoice {
public:
    explicit NullVoice(const SteadyClock& clock) : m_clock(clock) {}

    Result Start(const OutputBuffer& buffer) override
    {
        m_length = buffer.Seconds();
        m_played = 0.0;
        m_active = true;
        // Started paused, like the device's voices, so time counts only from SetPaused(false).
        m_paused = true;
        return Result::Ok;
    }

    Result SetPaused(bool paused) override
    {
        if (!m_active || paused == m_paused) return Result::Ok;
        double now = m_clock();
        if (paused) {
            m_played += now - m_resumedAt;
        } else {
            m_resumedAt = now;
        }
        m_paused = paused;
        return Result::Ok;
    }

    Result SetGain(float) override { return Result::Ok; }

    void Stop() override { m_active = false; }

    bool IsPlaying() override
    {
        if (!m_active) return false;
        // Example: a 2 s buffer unpaused at 10 and paused at 11 (m_played 1), then resumed at 20,
        // has played 2.5 s at 21.5 and ends; m_active stays false until the next Start.
        double played = m_played + (m_paused ? 0.0 : m_clock() - m_resumedAt);
        if (played < m_length) return true;
        m_active = false;
        return false;
    }

private:
    const SteadyClock& m_clock;
    double m_length = 0.0;
    // Seconds played before the latest resume.
    double m_played = 0.0;
    double m_resumedAt = 0.0;
    bool m_active = false;
    bool m_paused = true;
};

}  // namespace

NullOutput::NullOutput(SteadyClock clock) : m_clock(std::move(clock)) {}

std::unique_ptr<OutputBuffer> NullOutput::Upload(const PcmData& pcm)
{
    return std::make_unique<NullBuffer>(pcm.Seconds());
}

std::unique_ptr<OutputVoice> NullOutput::CreateVoice()
{
    return std::make_unique<NullVoice>(m_clock);
}

}  // namespace sound
