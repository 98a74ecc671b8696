#include "app/ZibuMain.h"

#include <filesystem>

#include "app/LAppDelegate.h"
#include "app/Shutdown.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/StartupTimeline.h"
#include "base/TextConv.h"
#include "pet/LAppLive2DManager.h"
#include "platform/CrashHandler.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/UriLauncher.h"
#include "platform/WebView.h"

namespace fs = std::filesystem;

namespace {

std::wstring PathToWide(const fs::path& path)
{
    try {
        return Utf8ToWide(path.string());
    } catch (const std::exception&) {
        return {};
    }
}

// The folder on the way to `folder` that creating it stopped at: the first
// that does not exist, or `folder` itself.
fs::path FirstMissingFolder(const fs::path& folder)
{
    fs::path missing = folder.lexically_normal();
    if (!missing.has_filename()) missing = missing.parent_path();
    std::error_code ec;
    for (fs::path parent = missing.parent_path();
         !parent.empty() && parent != missing && !fs::exists(parent, ec) && !ec; parent = parent.parent_path()) {
        missing = parent;
    }
    return missing;
}

}  // namespace

void ChooseResourceRoot(const fs::path& executable)
{
    std::error_code ec;
    fs::path working = fs::current_path(ec);
    std::vector<fs::path> candidates{working, executable.parent_path()};
#ifdef ZIBU_SOURCE_TREE
    candidates.emplace_back(ZIBU_SOURCE_TREE);
#endif
    // Every reader takes its paths as UTF-8 (the sounds as wide text).
    std::erase_if(candidates, [](const fs::path& folder) { return PathToWide(folder).empty(); });
    const std::string marker = std::string(LAppLive2DManager::ModelFolder) + LAppLive2DManager::ModelSettingFile;
    std::optional<fs::path> found = FindResourceRoot(candidates, marker);
    if (!found) {
        // The model's loading then names the working folder's path.
        Log(LogError, "[Main]No %s in the working folder, beside the executable or in the source tree", marker.c_str());
        ResourceRoot.clear();
        return;
    }
    // In the working folder the paths stay relative, as they always were.
    ResourceRoot = *found == working ? fs::path() : *found;
    if (!ResourceRoot.empty()) LogInfo("[Main]Resources are read from %s", ResourceRoot.c_str());
}

void OfferCrashDump()
{
    fs::path dump = AppDataPath(CrashDumpSuffix);
    std::error_code ec;
    bool exists = fs::exists(dump, ec);
    if (ec) {
        Log(LogError, "[Main]Cannot look for the crash report: %s", ec.message().c_str());
        return;
    }
    if (!exists) return;

    auto& services = platform::Get();
    platform::BoxEnding offer = services.dialogs->MessageBox(
        "检测到崩溃报告", "检测到 Zibu 上次运行时崩溃，请选择目录保存崩溃报告，发送给开发者 @Qadmir");
    // Ended by a request to end the program: no chooser follows, and the
    // report stays for the next start.
    if (offer == platform::BoxEnding::ExitRequested) return;
    platform::ChooserResult target = services.dialogs->SaveFileDialog({CrashDumpName, "Dump Files", "*.dmp"});
    if (target.outcome != platform::ChooserResult::Outcome::Chosen) return;

    fs::copy_file(dump, target.path, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        Log(LogError, "[Main]Cannot save the crash report to %s: %s", target.path.c_str(), ec.message().c_str());
        return;
    }
    fs::remove(dump, ec);
    if (ec) Log(LogError, "[Main]Cannot remove the crash report: %s", ec.message().c_str());
}

int ZibuMain()
{
    auto& services = platform::Get();

    // A second instance leaves without writing anything, not even folders.
    platform::LockFailure lockFailure;
    platform::LockResult lock = services.instanceLock->TryAcquire("ZibuMutex", lockFailure);
    if (lock == platform::LockResult::HeldElsewhere) {
        services.dialogs->MessageBox("错误", "Zibu 已经在运行中");
        return 1;
    }

    // The report path needs the data folder; the handler goes in as soon as
    // the folder is known, before anything else can crash.
    MarkStartupStep("instance_lock");
    fs::path documents = services.folders->DocumentsFolder();
    AppDataFolder = PathToWide(documents) + L"/zibu";
    services.crashHandler->Install(AppDataPath(CrashDumpSuffix));

    std::error_code ec;
    fs::create_directories(AppDataPath(""), ec);
    OpenLogFile();
    fs::path missingFolder;
    if (ec) {
        missingFolder = FirstMissingFolder(AppDataPath(""));
        Log(LogError, "[Main]Cannot create the data folder %s: %s", missingFolder.c_str(), ec.message().c_str());
    }
    // Whether a copy runs cannot be known: the start ends with the file and
    // the reason, after the log has them.
    if (lock == platform::LockResult::Failed) {
        Log(LogError, "[Main]Cannot take the single-instance lock: %s: %s", lockFailure.path.c_str(),
            lockFailure.reason.c_str());
        services.dialogs->MessageBox(
            "错误", "Zibu 无法启动，无法使用单实例锁文件：\n" + lockFailure.path + "\n" + lockFailure.reason);
        return 1;
    }
    // Nothing can be read or written without it; the files inside would
    // only be reported missing.
    if (ec) {
        services.dialogs->MessageBox(
            "错误", "Zibu 无法启动，无法创建数据文件夹：\n" + missingFolder.string() + "\n" + ec.message());
        return 1;
    }

    MarkStartupStep("data_folder_and_log");
    auto version = services.webView->GetAvailableBrowserVersion();
    if (!version) {
        LogWide(LogError, L"WebView2 Runtime is not installed.");
        platform::BoxEnding told = services.dialogs->MessageBox("错误", "请安装 WebView2 Runtime 后再运行 Zibu");
        // The download page opens on the user's answer, not on an exit request.
        if (told == platform::BoxEnding::Closed) services.uriLauncher->OpenUri(WebViewRuntimeDownloadPage);
        return 1;
    }
    LogWide(LogLevelInfo, L"WebView2 Runtime is installed. Version: %ls", Utf8ToWide(*version).c_str());

    fs::path executable = services.folders->ExecutablePath();
    ExecutablePath = PathToWide(executable);
    ChooseResourceRoot(executable);

    MarkStartupStep("webview_check");
    OfferCrashDump();
    MarkStartupStep("crash_offer");

    // The pet window first; the main loop finishes start-up after the first
    // frame.
    LAppDelegate* app = LAppDelegate::GetInstance();
    if (!app->StartWindow() || !app->CheckCharacter() || !app->Run()) {
        platform::CloseMainThreadQueue();
        ReleaseSingletons(ExitAfter::FailedStart);
        return 1;
    }
    // Nothing runs the main thread's queue from here on: a worker that waits
    // for it (a dialog asked by a panel request) must not hold up the end.
    platform::CloseMainThreadQueue();
    ReleaseSingletons();
    services.instanceLock->Release();
    return 0;
}
