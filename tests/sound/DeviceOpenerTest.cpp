// A device whose open is slow or never returns: Init waits a bounded time,
// or less when told to stop, then plays on the null output; a device that
// opens later is taken once nothing plays, and sounds made before play on
// it; a late failure is logged; a system released while the device opens
// never waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/Log.h"
#include "sound/Sound.h"
#include "sound/SoundSystem.h"
#include "sound/null/NullOutput.h"

using namespace std::chrono_literals;

namespace {

const std::string TouchSound = std::string(ZIBU_SOURCE_DIR) + "/resources/audios/t_head.mp3";
const std::string StartSound = std::string(ZIBU_SOURCE_DIR) + "/resources/audios/s_hello.mp3";

// Holds an open until the test lets it go, or for ever.
class Gate {
public:
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What the test's device saw; shared with the opener's thread, which may
// outlive the test.
struct DeviceRecord {
    // The opener's thread is done: what the open gave is published for
    // Update, or left to that thread.
    std::atomic<bool> done{false};
    std::atomic<int> uploads{0};
    std::atomic<bool> closed{false};
};

// A device of the test's own: it counts uploads, and its voices play for
// their length on the test's clock as the null output's do.
class TestDevice final : public sound::Output {
public:
    TestDevice(std::shared_ptr<DeviceRecord> record, SteadyClock clock)
        : m_record(std::move(record)), m_inner(std::move(clock))
    {
    }
    ~TestDevice() override { m_record->closed = true; }
    const char* Name() const override { return "device"; }
    std::unique_ptr<sound::OutputBuffer> Upload(const sound::PcmData& pcm) override
    {
        ++m_record->uploads;
        return m_inner.Upload(pcm);
    }
    std::unique_ptr<sound::OutputVoice> CreateVoice() override { return m_inner.CreateVoice(); }

private:
    std::shared_ptr<DeviceRecord> m_record;
    sound::NullOutput m_inner;
};

template <typename F>
bool WaitFor(F condition, std::chrono::milliseconds limit = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class DeviceOpenerTest : public ::testing::Test {
protected:
    // An opener that waits for `gate`, then gives what `result` makes.
    sound::OutputOpener GatedOpener(std::shared_ptr<Gate> gate, std::function<sound::OpenedOutput()> result)
    {
        return [gate, result] {
            gate->Wait();
            return result();
        };
    }

    std::function<sound::OpenedOutput()> Device()
    {
        return [record = m_record, now = m_now] {
            return sound::OpenedOutput{std::make_unique<TestDevice>(record, [now] { return now->load(); }), 0, ""};
        };
    }

    // Init with the opener, timed; the lines it logged go to `log`.
    double Init(sound::OutputOpener open, double openSeconds, std::function<bool()> stop = {})
    {
        sound::SystemOptions options;
        options.clock = [now = m_now] { return now->load(); };
        options.openDevice = std::move(open);
        options.openSeconds = openSeconds;
        options.stopWaiting = std::move(stop);
        options.deviceOpenDone = [record = m_record] { record->done = true; };
        EXPECT_EQ(sound::System::Create(m_system, options), sound::Result::Ok);
        testing::internal::CaptureStderr();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(m_system->Init(8, 0), sound::Result::Ok);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_log = testing::internal::GetCapturedStderr();
        return seconds;
    }

    sound::Channel Play(sound::Sound* sound)
    {
        sound::Channel channel;
        EXPECT_EQ(m_system->PlaySound(sound, false, &channel), sound::Result::Ok);
        return channel;
    }

    static bool Playing(sound::Channel channel)
    {
        bool playing = false;
        channel.IsPlaying(&playing);
        return playing;
    }

    std::shared_ptr<std::atomic<double>> m_now = std::make_shared<std::atomic<double>>(100.0);
    std::shared_ptr<DeviceRecord> m_record = std::make_shared<DeviceRecord>();
    std::unique_ptr<sound::System> m_system;
    std::string m_log;
};

constexpr char LateLine[] =
    "[WARN][Sound]The audio device did not open within 0.2 s, sounds play silently until it does";

}  // namespace

TEST_F(DeviceOpenerTest, AnOpenThatNeverReturnsLeavesTheSilentOutputAfterTheDeadline)
{
    auto never = std::make_shared<Gate>();
    double waited = Init(GatedOpener(never, Device()), 0.2);
    EXPECT_GE(waited, 0.2);
    EXPECT_LT(waited, 10.0) << "the wait has a bound";
    EXPECT_STREQ(m_system->OutputName(), "null");
    EXPECT_NE(m_log.find(LateLine), std::string::npos) << m_log;

    // The silent output counts play time as ever.
    sound::Sound* sound = nullptr;
    ASSERT_EQ(m_system->CreateSound(TouchSound, sound::ModeHeadRelative, &sound), sound::Result::Ok);
    sound::Channel channel = Play(sound);
    EXPECT_TRUE(Playing(channel));
    *m_now = *m_now + sound->GetLengthSeconds() + 0.01;
    EXPECT_FALSE(Playing(channel));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(m_system->Update(), sound::Result::Ok);
    EXPECT_STREQ(m_system->OutputName(), "null");

    // Neither the release nor the end of the system waits for the open.
    EXPECT_EQ(m_system->Release(), sound::Result::Ok);
    m_system.reset();
}

TEST_F(DeviceOpenerTest, WhatAnOpenGivesInTimeIsUsedAtOnce)
{
    struct Case {
        const char* name;
        std::function<sound::OpenedOutput()> result;
        const char* output;
        const char* line;  // "" for none
    } cases[] = {
        {"device", Device(), "device", ""},
        {"no device",
         [] {
             return sound::OpenedOutput{nullptr, LogLevelInfo,
                                        "[Sound]No audio device could be opened, sounds play silently"};
         },
         "null", "[INFO][Sound]No audio device could be opened, sounds play silently\n"},
        {"throws", []() -> sound::OpenedOutput { throw std::runtime_error("driver broke"); }, "null",
         "[ERROR][Sound]Opening the audio device failed: driver broke\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<Gate>();
        gate->Open();
        Init(GatedOpener(gate, c.result), 30.0);
        EXPECT_STREQ(m_system->OutputName(), c.output);
        EXPECT_EQ(m_log.find("did not open"), std::string::npos) << m_log;
        if (*c.line) EXPECT_NE(m_log.find(c.line), std::string::npos) << m_log;
        sound::Sound* sound = nullptr;
        ASSERT_EQ(m_system->CreateSound(TouchSound, sound::ModeHeadRelative, &sound), sound::Result::Ok);
        EXPECT_TRUE(Playing(Play(sound)));
        m_system.reset();
    }
    EXPECT_EQ(m_record->uploads, 1);
}

TEST_F(DeviceOpenerTest, ADeviceThatOpensLateIsTakenOnceNothingPlays)
{
    auto gate = std::make_shared<Gate>();
    Init(GatedOpener(gate, Device()), 0.2);
    ASSERT_STREQ(m_system->OutputName(), "null");
    sound::Sound* touch = nullptr;
    ASSERT_EQ(m_system->CreateSound(TouchSound, sound::ModeHeadRelative, &touch), sound::Result::Ok);
    sound::Channel silent = Play(touch);

    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return m_record->done.load(); }));
    // The device is there to take; the sound that plays on the silent
    // output plays there to its end.
    for (int i = 0; i < 5; ++i) m_system->Update();
    EXPECT_STREQ(m_system->OutputName(), "null");
    EXPECT_TRUE(Playing(silent));

    *m_now = *m_now + touch->GetLengthSeconds() + 0.01;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(WaitFor([&] {
        m_system->Update();
        return std::string(m_system->OutputName()) == "device";
    }));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[INFO][Sound]The audio device opened late, sounds play on it from now on\n"), std::string::npos)
        << log;

    // A sound made before plays on the device, decoded again for it; the
    // old channel's handle is stale.
    bool playing = true;
    EXPECT_EQ(silent.IsPlaying(&playing), sound::Result::InvalidHandle);
    double length = touch->GetLengthSeconds();
    sound::Channel loud = Play(touch);
    EXPECT_TRUE(Playing(loud));
    EXPECT_EQ(m_record->uploads, 1);
    EXPECT_EQ(m_system->DecodeCount(), 2);
    EXPECT_DOUBLE_EQ(touch->GetLengthSeconds(), length);
    sound::Sound* second = nullptr;
    ASSERT_EQ(m_system->CreateSound(TouchSound, sound::ModeHeadRelative, &second), sound::Result::Ok);
    EXPECT_EQ(m_system->DecodeCount(), 2) << "the device's buffer is shared";
    sound::Sound* start = nullptr;
    ASSERT_EQ(m_system->CreateSound(StartSound, sound::ModeHeadRelative, &start), sound::Result::Ok);
    EXPECT_EQ(m_record->uploads, 2);
    *m_now = *m_now + length + 0.01;
    EXPECT_FALSE(Playing(loud));

    m_system.reset();
    EXPECT_TRUE(m_record->closed) << "a device that was taken closes with the system";
}

TEST_F(DeviceOpenerTest, ALateFailureIsLoggedOnceAndTheSilentOutputStays)
{
    auto gate = std::make_shared<Gate>();
    Init(GatedOpener(gate,
                     [] {
                         return sound::OpenedOutput{nullptr, LogWarn,
                                                    "[Sound]The audio device has no usable context, sounds play "
                                                    "silently"};
                     }),
         0.2);
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return m_record->done.load(); }));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) m_system->Update();
    std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "[WARN][Sound]The audio device has no usable context, sounds play silently\n";
    size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once";
    EXPECT_STREQ(m_system->OutputName(), "null");
}

TEST_F(DeviceOpenerTest, ASystemGoneWhileTheDeviceOpensLeavesTheLateDeviceToItsThread)
{
    auto gate = std::make_shared<Gate>();
    Init(GatedOpener(gate, Device()), 0.2);
    m_system.reset();
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return m_record->done.load(); }));
    // Closing it there would race the end of the program; it stays open
    // until the process ends.
    EXPECT_FALSE(m_record->closed);
}

TEST_F(DeviceOpenerTest, AStopRequestEndsTheWaitWithoutALine)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds after;
    } cases[] = {{"asked before", 0ms}, {"asked during the wait", 200ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto never = std::make_shared<Gate>();
        auto asked = std::make_shared<std::atomic<bool>>(c.after.count() == 0);
        std::thread asker([asked, after = c.after] {
            std::this_thread::sleep_for(after);
            *asked = true;
        });
        double waited = Init(GatedOpener(never, Device()), 60.0, [asked] { return asked->load(); });
        asker.join();
        EXPECT_LT(waited, 30.0) << "the stop ends the 60 s wait";
        EXPECT_STREQ(m_system->OutputName(), "null");
        EXPECT_EQ(m_log.find("[Sound]"), std::string::npos) << m_log;
        m_system.reset();
    }
}
