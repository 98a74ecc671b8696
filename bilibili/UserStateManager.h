// The link to the streaming platform: the watched accounts and their watcher
// thread, the events they raise and the toasts shown for them, the signing
// keys, the cookie window, and the version check of the project site. The
// watch-list calls may come from any thread; Start and Stop are main thread
// only. Stop wakes, ends and joins the watcher thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bilibili/UserStateWatcher.h"

class CookieWindow;
struct WbiConfig;

namespace platform {
class PendingMessageBox;
class WebViewRuntime;
}  // namespace platform

class UserStateManager {
public:
    // Waits `seconds`; false when the thread is to end. Tests replace it.
    using Sleeper = std::function<bool(int32_t seconds)>;

    static constexpr int32_t StartDelay = 3;
    static constexpr int32_t CaptchaDelay = 60;
    // Ten minutes still spares a platform that refuses us, and a watcher that
    // failed for an hour (no network) notices a live start soon after the
    // network is back.
    static constexpr int32_t MaxDelay = 600;

    // The two flags switch the live and the new-post toasts; they must
    // outlive the manager.
    UserStateManager(std::atomic<bool>& liveNotify, std::atomic<bool>& dynamicNotify);
    // Stops first; main thread only once started.
    ~UserStateManager();
    UserStateManager(const UserStateManager&) = delete;
    UserStateManager& operator=(const UserStateManager&) = delete;

    // ---- Main thread only ----
    // Once. Sets up the toasts, fetches the signing keys (waits for them),
    // makes the cookie window on `runtime` (none when null) with its data
    // under `cookieFolder`, and starts the watcher thread on a copy of the
    // follow list. False when the thread cannot start.
    bool Start(const std::vector<std::string>& followList, platform::WebViewRuntime* runtime,
               const std::filesystem::path& cookieFolder);
    // Wakes the watcher from its sleep, ends a request in flight and a
    // captcha prompt it waits for, joins it, and closes the cookie window's
    // web view. Later calls do nothing.
    void Stop();
    // The cookie window; null before Start.
    CookieWindow* GetCookieWindow() const { return m_cookieWindow.get(); }

    // ---- Any thread ----
    // A uid that is not digits is refused with a log line: it would go into
    // request paths and links.
    void AddWatcher(const std::string& uid);
    void RemoveWatcher(const std::string& uid);
    // Adds uid and state of every watcher; a uid already in the map keeps
    // its first entry.
    void GetStates(std::map<std::string, UserState>& states);
    // The signing keys; null without. Fixed once Start has returned.
    std::shared_ptr<WbiConfig> GetWbiConfig() const { return m_wbiConfig; }

    // Reads "/version.txt" from the project site and stores "need_update"
    // and "latest_version"; with `notify`, a newer version also raises the
    // toast "检测到新版本", whose click opens the site. Waits for the request;
    // every outcome returns normally.
    static void CheckUpdate(bool notify);

    // The back-off rule: a failed poll doubles the delay, up to MaxDelay; a
    // successful one divides a delay of 12 or more by 3 and keeps a smaller
    // one. The captcha prompt follows a failed poll that leaves the delay at
    // CaptchaDelay or more, never a successful one, and only when the
    // platform replied: without a reply there is no captcha to solve, and
    // the cookie window's page could not load either.
    struct BackOff {
        int32_t delay;
        bool askForCaptcha;
        bool operator==(const BackOff&) const = default;
    };
    static BackOff NextDelay(int32_t delay, UserStateWatcher::Poll poll);

    // Tests: replaces the watcher thread's sleeps (before Start).
    void SetSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }

private:
    void WatchLoop(std::vector<std::string> followList);
    bool Sleep(int32_t seconds);
    void ShowEventToast(const UserStateEvent& event);
    // Shows the captcha prompt and waits until it is closed; false when the
    // thread is to end.
    bool AskForCaptcha();
    std::shared_ptr<UserStateWatcher> MakeWatcher(const std::string& uid);
    bool Running() const { return m_running.load(); }

    std::mutex m_watchersMutex;  // guards m_watchers and the watchers' state
    std::vector<std::shared_ptr<UserStateWatcher>> m_watchers;
    std::deque<UserStateEvent> m_events;  // watcher thread only
    std::atomic<bool>& m_liveNotify;
    std::atomic<bool>& m_dynamicNotify;
    std::shared_ptr<WbiConfig> m_wbiConfig;
    std::unique_ptr<CookieWindow> m_cookieWindow;
    WatcherClients m_clients;

    std::thread m_watchThread;
    std::promise<void> m_exited;  // set as the watcher thread ends
    std::atomic<bool> m_running{true};
    std::mutex m_wakeMutex;  // with m_wake: wakes the sleeps; guards m_prompt
    std::condition_variable m_wake;
    std::shared_ptr<platform::PendingMessageBox> m_prompt;
    Sleeper m_sleeper;
};
