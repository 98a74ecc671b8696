// Test doubles of the platform services: they record calls and return
// scripted answers. Linked by the tests only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/CrashHandler.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/Services.h"
#include "platform/UriLauncher.h"
#include "platform/WebView.h"
#include "platform/fake/FakeDataProtection.h"
#include "platform/fake/FakePeerOwner.h"
#include "platform/fake/FakeToasts.h"
#include "platform/fake/FakeTrash.h"
#include "platform/fake/FakeTray.h"
#include "platform/fake/FakeWindowSystem.h"

namespace platform {

class FakeInstanceLock final : public InstanceLock {
public:
    LockResult TryAcquire(const std::string& name, LockFailure& reported) override;
    void Release() override { held = false; }
    bool othersHoldIt = false;
    std::optional<LockFailure> failure;  // when set, the lock cannot be taken, for this reason
    bool held = false;
    std::string lastName;
};

class FakeFolders final : public Folders {
public:
    std::filesystem::path DocumentsFolder() override { return documents; }
    std::filesystem::path PicturesFolder() override { return pictures; }
    std::filesystem::path ExecutablePath() override { return executable; }
    std::filesystem::path documents;
    std::filesystem::path pictures = "/home/user/Pictures";
    std::filesystem::path executable = "/opt/zibu/zibu";
};

class FakeDialogs final : public Dialogs {
public:
    struct Message {
        std::string caption;
        std::string text;
    };
    // Recorded in `messages`. Ended by an exit request when one was made
    // before, or when `exitWhileBoxOpen` plays one arriving while it is up.
    BoxEnding MessageBox(const std::string& caption, const std::string& text) override;
    // Recorded in `messages` and kept open until CloseMessageBox or Cancel.
    std::shared_ptr<PendingMessageBox> ShowMessageBox(const std::string& caption, const std::string& text) override;
    // Plays the user closing the oldest box still open; false when none is.
    bool CloseMessageBox();
    // Boxes shown by ShowMessageBox, still open, and ended by Cancel.
    size_t ShownBoxes();
    size_t OpenBoxes();
    size_t CancelledBoxes();
    // Chosen `saveAnswer`, or cancelled when it is not set; Unavailable when
    // an exit request was made before, or `exitWhileSaveOpen` plays one.
    ChooserResult SaveFileDialog(const SaveFileRequest& request) override;
    // Record the call and return the scripted answer; while `holdChoosers` is
    // set they wait, as a user would, until CloseChoosers.
    ChooserResult ChooseFile() override;
    ChooserResult ChooseFolder() override;
    void CloseChoosers() override;

    std::mutex mutex;
    std::condition_variable choosersClosed;
    ChooserResult fileAnswer;  // cancelled unless set
    ChooserResult folderAnswer;
    bool holdChoosers = false;
    int openChoosers = 0;
    std::vector<std::string> chooserCalls;  // "file" or "folder"
    int closeCalls = 0;
    std::vector<Message> messages;
    struct Box final : PendingMessageBox {
        void Cancel() override;
        void Close() { MarkClosed(); }
        std::atomic<bool> open{true};
        std::atomic<bool> cancelled{false};
    };
    std::vector<std::shared_ptr<Box>> boxes;
    std::vector<SaveFileRequest> saveRequests;
    std::optional<std::filesystem::path> saveAnswer;  // nothing = cancelled
    // Scripted: a signal asks the program to end while a message box, or
    // the save dialog, is up (platform/ExitRequest.h).
    bool exitWhileBoxOpen = false;
    bool exitWhileSaveOpen = false;
};

class FakeUriLauncher final : public UriLauncher {
public:
    bool OpenUri(const std::string& uri) override;
    bool OpenFolder(const std::string& path) override;
    bool OpenPath(const std::string& path) override;
    // True for the paths in `programFiles`.
    bool IsProgram(const std::string& path) override;
    ProgramStart StartProgram(const std::string& path) override;
    std::mutex mutex;
    std::vector<std::string> programFiles;
    bool openAnswer = true;  // what the Open* calls answer for a target they take
    std::vector<std::string> opened;
    std::vector<std::string> refused;
    std::vector<std::string> folders;
    std::vector<std::string> paths;                    // OpenPath
    std::vector<std::string> programs;                 // StartProgram
    ProgramStart startAnswer = ProgramStart::Started;  // what StartProgram answers
    // Scripted: OpenUri (of a web link) and OpenFolder fail as a launch with
    // no application registered does; nothing is recorded as opened.
    bool failLaunches = false;
};

class FakeCrashHandler final : public CrashHandler {
public:
    void Install(const std::filesystem::path& reportPath) override { installedAt = reportPath; }
    std::optional<std::filesystem::path> installedAt;
};

class FakeEventLoop final : public EventLoop {
public:
    void Pump() override { ++pumps; }
    bool HasDisplay() const override { return false; }
    int pumps = 0;
};

class FakeWebViewRuntime final : public WebViewRuntime {
public:
    std::optional<std::string> GetAvailableBrowserVersion() override { return version; }
    std::unique_ptr<WebWindow> CreateWindow(const WebWindowOptions&) override { return nullptr; }
    void CreateEnvironment(const std::filesystem::path& userDataFolder,
                           std::function<void(std::shared_ptr<WebViewEnvironment>)> done) override;
    std::optional<std::string> version = std::string("2.40.0");
    std::vector<std::filesystem::path> environmentFolders;
};

// Every service is a fake; the returned pointers stay valid while the table
// is installed.
struct FakeSet {
    FakeInstanceLock* instanceLock;
    FakeFolders* folders;
    FakeDialogs* dialogs;
    FakeUriLauncher* uriLauncher;
    FakeCrashHandler* crashHandler;
    FakeEventLoop* eventLoop;
    FakeWebViewRuntime* webView;
    FakeToasts* toasts = nullptr;
    FakeDataProtection* dataProtection = nullptr;
    FakeWindowSystem* windowSystem = nullptr;
    FakeTray* tray = nullptr;
    FakeTrash* trash = nullptr;
    FakePeerOwner* peerOwner = nullptr;
};
FakeSet InstallFakeServices(const std::filesystem::path& documents);

}  // namespace platform
