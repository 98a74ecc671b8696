/*
 * Owns the watched accounts and the single watcher thread that polls them in turn. Each poll can
 * queue events, and those events become toasts. Start sets up toasts, signing keys and the cookie
 * window before starting the thread. Stop clears m_running under m_wakeMutex, closes the shared
 * clients and aborts requests until m_exited fires, then joins. The watch list is shared with
 * other threads under m_watchersMutex, and the watcher thread polls a copy of it.
 */
#include "bilibili/UserStateManager.h"

#include <pthread.h>

#include <chrono>
#include <climits>
#include <memory>
#include <system_error>

#include "base/Log.h"
#include "base/TextConv.h"
#include "bilibili/CookieWindow.h"
#include "bilibili/JsonRead.h"
#include "bilibili/PlatformClient.h"
#include "bilibili/PlatformText.h"
#include "bilibili/SemVer.h"
#include "bilibili/Toast.h"
#include "bilibili/WbiSign.h"
#include "platform/Dialogs.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "state/DataManager.h"

namespace {

using namespace std::chrono_literals;

constexpr char CaptchaCaption[] = "Error";
constexpr char CaptchaText[] = "获取动态信息失败，请在出现的窗口中点击完成可能出现的验证码，随后关闭窗口";

}  // namespace

UserStateManager::UserStateManager(std::atomic<bool>& liveNotify, std::atomic<bool>& dynamicNotify)
    : m_liveNotify(liveNotify), m_dynamicNotify(dynamicNotify)
{
}

UserStateManager::~UserStateManager()
{
    Stop();
}

// Example: from StartDelay 3, failures give 6, 12, 24, 48, then 96. At 96 the prompt is asked for
// if the platform replied. A success at 96 gives 32, and further successes give 10 and then keep
// 10.
UserStateManager::BackOff UserStateManager::NextDelay(int32_t delay, UserStateWatcher::Poll poll)
{
    if (poll.result != UserStateWatcher::Done) {
        // Comparing with half of MaxDelay first keeps the doubling from passing MaxDelay or
        // overflowing. For example, 300 and 400 both become 600.
        int32_t doubled = delay >= MaxDelay / 2 ? MaxDelay : delay * 2;
        return {doubled, poll.replied && doubled >= CaptchaDelay};
    }
    return {delay >= 12 ? delay / 3 : delay, false};
}

bool UserStateManager::Start(const std::vector<std::string>& followList, platform::WebViewRuntime* runtime,
                             const std::filesystem::path& cookieFolder)
{
    platform::AssertMainThread();
    LogInfo("[LAppDelegate]Notification Init");
    SetUpToasts();
    // The keys are fetched once, before the thread starts, so every watcher made later shares the
    // same WbiConfig.
    m_wbiConfig = FetchWbiKeys();
    m_cookieWindow = std::make_unique<CookieWindow>(runtime, cookieFolder);
    try {
        // The thread gets its own copy of the follow list. m_exited is set however WatchLoop ends,
        // so the wait loop in Stop always finishes.
        m_watchThread = std::thread([this, followList] {
            try {
                WatchLoop(followList);
            } catch (const std::exception& e) {
                Log(LogError, "[UserStateManager]Watcher ended: %s", e.what());
            } catch (...) {
                Log(LogError, "[UserStateManager]Watcher ended");
            }
            m_exited.set_value();
        });
    } catch (const std::system_error& e) {
        Log(LogError, "[UserStateManager]Cannot start the watcher: %s", e.what());
        return false;
    }
    pthread_setname_np(m_watchThread.native_handle(), "zibu-watcher");
    return true;
}

void UserStateManager::Stop()
{
    {
        // The flag is cleared under the same mutex that Sleep waits on. A Sleep that has just
        // tested its predicate therefore cannot miss this notify.
        std::lock_guard lock(m_wakeMutex);
        m_running = false;
    }
    m_wake.notify_all();
    // Close comes before the wait so that any request started afterwards returns at once without a
    // reply.
    m_clients.Close();
    if (m_watchThread.joinable()) {
        // A request that began just before the clients closed is ended too:
        // keep ending requests until the thread is out.
        std::future<void> exited = m_exited.get_future();
        while (exited.wait_for(20ms) != std::future_status::ready) m_clients.Abort();
        m_watchThread.join();
    }
    std::shared_ptr<platform::PendingMessageBox> prompt;
    {
        std::lock_guard lock(m_wakeMutex);
        prompt = std::move(m_prompt);
    }
    if (prompt) prompt->Cancel();
    // The web view is closed only on the main thread. Calls from any other thread leave it open.
    if (m_cookieWindow && platform::IsMainThread()) m_cookieWindow->CloseWebView();
}

bool UserStateManager::Sleep(int32_t seconds)
{
    if (m_sleeper) return m_sleeper(seconds) && Running();
    std::unique_lock lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return !Running(); });
    return Running();
}

std::shared_ptr<UserStateWatcher> UserStateManager::MakeWatcher(const std::string& uid)
{
    // The lambda reads the user agent again on every poll. It returns an empty string when there
    // is no cookie window.
    auto userAgent = [this] { return m_cookieWindow ? m_cookieWindow->GetUserAgent() : std::string(); };
    return std::make_shared<UserStateWatcher>(uid, userAgent, m_wbiConfig, m_clients, m_watchersMutex);
}

void UserStateManager::AddWatcher(const std::string& uid)
{
    if (!IsAccountId(uid)) {
        Log(LogWarn, "[UserStateManager]Refused a watcher whose uid is not a number");
        return;
    }
    {
        std::lock_guard lock(m_watchersMutex);
        for (const auto& watcher : m_watchers)
            if (watcher->Uid() == uid) return;
        m_watchers.push_back(MakeWatcher(uid));
    }
    // Logged after the list is let go: the panel's routes wait on it.
    LogInfo("[UserStateManager]Add watcher %s", uid.c_str());
}

void UserStateManager::RemoveWatcher(const std::string& uid)
{
    {
        std::lock_guard lock(m_watchersMutex);
        for (auto it = m_watchers.begin(); it != m_watchers.end(); ++it) {
            if ((*it)->Uid() == uid) {
                // A pass in progress holds its own copy of the list, so a removed watcher can
                // still be polled once more.
                m_watchers.erase(it);
                break;
            }
        }
    }
    // Only digits reach the log; another text was never watched.
    if (IsDigits(uid)) LogInfo("[UserStateManager]Remove watcher %s", uid.c_str());
}

void UserStateManager::GetStates(std::map<std::string, UserState>& states)
{
    std::lock_guard lock(m_watchersMutex);
    for (const auto& watcher : m_watchers) states.emplace(watcher->Uid(), watcher->CopyState());
}

void UserStateManager::WatchLoop(std::vector<std::string> followList)
{
    // The follow list is added only after the first sleep. If Stop comes during that sleep, no
    // watcher is ever made.
    if (!Sleep(StartDelay)) return;
    size_t refused = 0;
    {
        std::lock_guard lock(m_watchersMutex);
        for (const std::string& uid : followList) {
            if (!IsAccountId(uid)) {
                ++refused;
                continue;
            }
            m_watchers.push_back(MakeWatcher(uid));
        }
    }
    for (size_t i = 0; i < refused; ++i) Log(LogWarn, "[UserStateManager]Refused a watcher whose uid is not a number");
    int32_t delay = StartDelay;
    while (Running()) {
        std::vector<std::shared_ptr<UserStateWatcher>> pass;
        {
            std::lock_guard lock(m_watchersMutex);
            // The loop polls a copy, so AddWatcher, RemoveWatcher and GetStates are not blocked
            // while network requests run.
            pass = m_watchers;
        }
        for (const auto& watcher : pass) {
            if (!Running()) return;
            // Cookies are read again before each poll. Stored cookies win over the ones the cookie
            // window captured.
            std::string cookies = DataManager::GetInstance()->GetString("cookies", "");
            if (cookies.empty() && m_cookieWindow) cookies = m_cookieWindow->GetCapturedCookies();
            UserStateWatcher::Poll poll = watcher->Update(m_events, cookies);
            if (!Running()) return;
            // Each poll toasts only the oldest queued event. Other events stay queued and are
            // toasted after later polls.
            if (!m_events.empty()) {
                UserStateEvent event = std::move(m_events.front());
                m_events.pop_front();
                ShowEventToast(event);
            }
            BackOff next = NextDelay(delay, poll);
            delay = next.delay;
            if (poll.result != UserStateWatcher::Done) {
                Log(LogWarn, "[UserStateManager]API failure make delay updated to %d", delay);
                // Refused comes from the feed's -352 answer. The cookie window is then asked to
                // renew its cookies.
                if (poll.result == UserStateWatcher::Refused && m_cookieWindow) m_cookieWindow->TryUpdateCookies();
            }
            if (next.askForCaptcha) {
                if (!AskForCaptcha()) return;
                if (m_cookieWindow) m_cookieWindow->Show();
                // The break ends this pass early. After the sleep below, the next pass starts
                // again from the first watcher.
                break;
            }
            if (!Sleep(delay)) return;
        }
        if (!Sleep(delay)) return;
    }
}

void UserStateManager::ShowEventToast(const UserStateEvent& event)
{
    bool wanted = event.kind == 0 ? m_liveNotify.load() : m_dynamicNotify.load();
    if (!wanted) return;
    EndpointRole role = event.kind == 0 ? EndpointRole::LiveRoom : EndpointRole::Post;
    const std::string& id = event.kind == 0 ? event.state.roomId : event.postId;
    std::string link;
    // An id from a reply goes into a link only when it is digits; the toast
    // is shown all the same, and a click then does nothing.
    if (!IsDigits(id)) {
        Log(LogWarn, "[UserStateManager]No link for an id that is not a number");
    } else if (auto host = GetEndpoint(role)) {
        link = host->Address() + "/" + id;
    }
    std::string title = event.state.name + (event.kind == 0 ? " - 直播中" : " - 新动态");
    const std::string& text = event.kind == 0 ? event.state.title : event.text;
    ShowToast(Utf8ToWide(title), Utf8ToWide(text), std::make_unique<WinToastEventHandler>(link));
}

bool UserStateManager::AskForCaptcha()
{
    std::shared_ptr<platform::PendingMessageBox> box =
        platform::Get().dialogs->ShowMessageBox(CaptchaCaption, CaptchaText);
    // Without a message box the loop goes on and the cookie window is still shown.
    if (!box) return Running();
    {
        std::lock_guard lock(m_wakeMutex);
        m_prompt = box;
    }
    LogInfo("[UserStateManager]Asked the user to solve a captcha in the cookie window");
    std::shared_future<void> closed = box->Closed();
    // The user may take as long as they like; the exit may not.
    while (Running() && closed.wait_for(50ms) != std::future_status::ready) {
    }
    // At exit the box stays for Stop, which closes it on the main thread.
    if (!Running()) return false;
    std::lock_guard lock(m_wakeMutex);
    // m_prompt is cleared only if it still holds this box, because Stop may already have taken it.
    if (m_prompt == box) m_prompt.reset();
    return true;
}

void UserStateManager::CheckUpdate(bool notify)
{
    DataManager* data = DataManager::GetInstance();
    PlatformClient client(EndpointRole::Site, PlatformClient::Options{true, std::chrono::milliseconds(5000)});
    PlatformReply reply = client.Get("/version.txt", {});
    // A failed request or a non-200 status counts as "no update".
    if (!reply.answered || reply.status != 200) {
        data->SetInt("need_update", 0);
        Log(LogError, "[UserStateWatcher]Check Update Failed");
        return;
    }
    Log(LogDebug, "[UserStateWatcher]Check Update Latest: %s", reply.body.c_str());

    std::string text = reply.body;
    // Only trailing '\n' characters are trimmed, so "2.3.0\n\n" becomes "2.3.0". A body made only
    // of newlines is left as it is and fails to parse.
    size_t end = text.find_last_not_of('\n');
    if (end != std::string::npos) text.erase(end + 1);
    auto latest = SemVer::Parse(text);
    if (!latest) {
        Log(LogWarn, "[UserStateManager]Latest version is not formatted %s",
            "semver::version::from_string invalid version.");
        return;
    }
    // If the build's own version does not parse, the code falls through and stores need_update 0.
    auto current = SemVer::Parse(ZIBU_VERSION);
    if (current && *current < *latest) {
        LogInfo("[UserStateWatcher]Need Update: %s -> %s ", ZIBU_VERSION, reply.body.c_str());
        data->SetInt("need_update", 1);
        data->SetString("latest_version", latest->ToString());
        if (notify) {
            auto site = GetEndpoint(EndpointRole::Site);
            ShowToast(Utf8ToWide("检测到新版本"), Utf8ToWide("请前往项目页面下载"),
                      std::make_unique<WinToastEventHandler>(site ? site->Address() : std::string()));
        }
        return;
    }
    data->SetString("latest_version", latest->ToString());
    data->SetInt("need_update", 0);
}
