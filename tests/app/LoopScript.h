// Drives the real main loop from a test: steps run one after the other on the
// main thread between passes, one check per pass; a deadline keeps a test
// from waiting forever.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/LAppDelegate.h"
#include "platform/MainThread.h"

namespace testenv {

using Step = std::function<bool(LAppDelegate&)>;

class LoopScript {
public:
    explicit LoopScript(std::vector<Step> steps, std::chrono::seconds limit = std::chrono::seconds(30))
        : m_steps(std::move(steps)), m_deadline(std::chrono::steady_clock::now() + limit)
    {
        Post();
    }
    bool Finished() const { return m_index == m_steps.size(); }

private:
    void Post()
    {
        platform::RunOnMainThread([this] { Tick(); });
    }
    void Tick()
    {
        LAppDelegate::Handle app = LAppDelegate::GetExisting();
        if (!app) return;
        if (std::chrono::steady_clock::now() > m_deadline) {
            ADD_FAILURE() << "the script timed out at step " << m_index;
            app->RequestExit();
            return;
        }
        if (m_steps[m_index](*app)) ++m_index;
        if (m_index < m_steps.size()) Post();
    }

    std::vector<Step> m_steps;
    size_t m_index = 0;
    std::chrono::steady_clock::time_point m_deadline;
};

inline Step Do(std::function<void(LAppDelegate&)> action)
{
    return [action = std::move(action)](LAppDelegate& app) {
        action(app);
        return true;
    };
}

inline Step WaitUntil(std::function<bool(LAppDelegate&)> condition)
{
    return condition;
}

// Done once `count` more frames were drawn after the step first ran.
inline Step WaitFrames(uint64_t count)
{
    auto start = std::make_shared<std::optional<uint64_t>>();
    return [start, count](LAppDelegate& app) {
        if (!*start) *start = app.DrawnFrames();
        return app.DrawnFrames() >= **start + count;
    };
}

inline Step Exit()
{
    return Do([](LAppDelegate& app) { app.RequestExit(); });
}

}  // namespace testenv
