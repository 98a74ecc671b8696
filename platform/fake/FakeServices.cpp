/*
 * Implements the scripted fakes and InstallFakeServices, which builds one of each, keeps raw
 * pointers to them in a FakeSet and hands ownership to the installed service table. FakeDialogs
 * shares one mutex between the code under test and the test's own calls: message boxes are
 * recorded and shared with the caller, and the file and folder choosers can be held open on a
 * condition variable until the test closes them. Exit requests made through platform/ExitRequest.h
 * take precedence over scripted answers in MessageBox and SaveFileDialog.
 */
#include "platform/fake/FakeServices.h"

#include <algorithm>

#include "platform/ExitRequest.h"
#include "platform/MainThread.h"

namespace platform {

LockResult FakeInstanceLock::TryAcquire(const std::string& name, LockFailure& reported)
{
    // Recorded on every call, even one that fails or finds the lock held.
    lastName = name;
    // A scripted failure wins over othersHoldIt, and neither outcome sets `held`.
    if (failure) {
        reported = *failure;
        return LockResult::Failed;
    }
    if (othersHoldIt) return LockResult::HeldElsewhere;
    held = true;
    return LockResult::Acquired;
}

BoxEnding FakeDialogs::MessageBox(const std::string& caption, const std::string& text)
{
    std::lock_guard lock(mutex);
    messages.push_back({caption, text});
    if (exitWhileBoxOpen) RequestProgramExit();
    // Checked after the scripted request, so an exit asked for earlier or during the box both end
    // it with ExitRequested.
    return ProgramExitRequested() ? BoxEnding::ExitRequested : BoxEnding::Closed;
}

std::shared_ptr<PendingMessageBox> FakeDialogs::ShowMessageBox(const std::string& caption, const std::string& text)
{
    auto box = std::make_shared<Box>();
    std::lock_guard lock(mutex);
    messages.push_back({caption, text});
    boxes.push_back(box);
    return box;
}

void FakeDialogs::Box::Cancel()
{
    // The exchange sets `cancelled` only for a box still open, so a box the test already closed is
    // not counted as cancelled.
    if (open.exchange(false)) cancelled = true;
    MarkClosed();
}

bool FakeDialogs::CloseMessageBox()
{
    std::lock_guard lock(mutex);
    for (auto& box : boxes) {
        // Taking `open` to false atomically claims the oldest open box, so a Cancel racing on
        // another thread cannot also count it as cancelled.
        if (box->open.exchange(false)) {
            box->Close();
            return true;
        }
    }
    return false;
}

size_t FakeDialogs::ShownBoxes()
{
    std::lock_guard lock(mutex);
    // Counts every box ever shown, open or not.
    return boxes.size();
}

size_t FakeDialogs::OpenBoxes()
{
    std::lock_guard lock(mutex);
    return std::count_if(boxes.begin(), boxes.end(), [](const auto& box) { return box->open.load(); });
}

size_t FakeDialogs::CancelledBoxes()
{
    std::lock_guard lock(mutex);
    return std::count_if(boxes.begin(), boxes.end(), [](const auto& box) { return box->cancelled.load(); });
}

ChooserResult FakeDialogs::SaveFileDialog(const SaveFileRequest& request)
{
    std::lock_guard lock(mutex);
    saveRequests.push_back(request);
    if (exitWhileSaveOpen) RequestProgramExit();
    // The exit check comes first, so Unavailable wins over a set saveAnswer.
    if (ProgramExitRequested()) return {ChooserResult::Outcome::Unavailable, {}};
    if (!saveAnswer) return {ChooserResult::Outcome::Cancelled, {}};
    return {ChooserResult::Outcome::Chosen, *saveAnswer};
}

namespace {

ChooserResult FakeChoose(FakeDialogs& dialogs, const char* kind, const ChooserResult& answer)
{
    std::unique_lock lock(dialogs.mutex);
    dialogs.chooserCalls.push_back(kind);
    // Without holding, the scripted answer returns at once, with the lock still held only for the
    // recording.
    if (!dialogs.holdChoosers) return answer;
    ++dialogs.openChoosers;
    // The count is taken after the chooser opens, so a CloseChoosers made before this call does
    // not release it; any made afterwards releases every held chooser together.
    int closed = dialogs.closeCalls;
    // The wait gives up the mutex, so the test can read openChoosers and call CloseChoosers
    // meanwhile.
    dialogs.choosersClosed.wait(lock, [&] { return dialogs.closeCalls != closed; });
    --dialogs.openChoosers;
    // A held chooser ends Unavailable, never with the scripted answer.
    return {ChooserResult::Outcome::Unavailable, {}};
}

}  // namespace

ChooserResult FakeDialogs::ChooseFile()
{
    return FakeChoose(*this, "file", fileAnswer);
}

ChooserResult FakeDialogs::ChooseFolder()
{
    return FakeChoose(*this, "folder", folderAnswer);
}

void FakeDialogs::CloseChoosers()
{
    std::lock_guard lock(mutex);
    ++closeCalls;
    choosersClosed.notify_all();
}

bool FakeUriLauncher::OpenUri(const std::string& uri)
{
    std::lock_guard lock(mutex);
    // Anything that IsWebLink rejects goes to `refused`, whatever failLaunches says.
    if (!IsWebLink(uri)) {
        refused.push_back(uri);
        return false;
    }
    if (failLaunches) return false;
    opened.push_back(uri);
    return openAnswer;
}

bool FakeUriLauncher::OpenFolder(const std::string& path)
{
    std::lock_guard lock(mutex);
    if (failLaunches) return false;
    folders.push_back(path);
    return openAnswer;
}

// Unlike the other Open calls, this one ignores failLaunches.
bool FakeUriLauncher::OpenPath(const std::string& path)
{
    std::lock_guard lock(mutex);
    paths.push_back(path);
    return openAnswer;
}

bool FakeUriLauncher::IsProgram(const std::string& path)
{
    std::lock_guard lock(mutex);
    // Exact string match against programFiles.
    return std::find(programFiles.begin(), programFiles.end(), path) != programFiles.end();
}

ProgramStart FakeUriLauncher::StartProgram(const std::string& path)
{
    std::lock_guard lock(mutex);
    programs.push_back(path);
    return startAnswer;
}

void FakeWebViewRuntime::CreateEnvironment(const std::filesystem::path& userDataFolder,
                                           std::function<void(std::shared_ptr<WebViewEnvironment>)> done)
{
    environmentFolders.push_back(userDataFolder);
    // No web view without a display: the environment never arrives.
    RunOnMainThread([done = std::move(done)] { done(nullptr); });
}

FakeSet InstallFakeServices(const std::filesystem::path& documents)
{
    Services services;
    FakeSet set{};
    auto lock = std::make_unique<FakeInstanceLock>();
    auto folders = std::make_unique<FakeFolders>();
    auto dialogs = std::make_unique<FakeDialogs>();
    auto uri = std::make_unique<FakeUriLauncher>();
    auto crash = std::make_unique<FakeCrashHandler>();
    auto loop = std::make_unique<FakeEventLoop>();
    auto web = std::make_unique<FakeWebViewRuntime>();
    folders->documents = documents;
    // The pointers are taken before ownership moves; moving a unique_ptr keeps the object where it
    // is, so they stay valid while the table is installed.
    set = {lock.get(), folders.get(), dialogs.get(), uri.get(), crash.get(), loop.get(), web.get()};
    services.instanceLock = std::move(lock);
    services.folders = std::move(folders);
    services.dialogs = std::move(dialogs);
    services.uriLauncher = std::move(uri);
    services.crashHandler = std::move(crash);
    services.eventLoop = std::move(loop);
    services.webView = std::move(web);
    auto toasts = std::make_unique<FakeToasts>();
    set.toasts = toasts.get();
    services.toasts = std::move(toasts);
    auto protection = std::make_unique<FakeDataProtection>();
    set.dataProtection = protection.get();
    services.dataProtection = std::move(protection);
    auto windows = std::make_unique<FakeWindowSystem>();
    set.windowSystem = windows.get();
    services.windowSystem = std::move(windows);
    auto tray = std::make_unique<FakeTray>();
    set.tray = tray.get();
    services.tray = std::move(tray);
    auto trash = std::make_unique<FakeTrash>();
    set.trash = trash.get();
    services.trash = std::move(trash);
    auto peerOwner = std::make_unique<FakePeerOwner>();
    set.peerOwner = peerOwner.get();
    services.peerOwner = std::move(peerOwner);
    // After this the fakes belong to the service table; the returned pointers are only borrowed.
    InstallServices(std::move(services));
    return set;
}

}  // namespace platform
