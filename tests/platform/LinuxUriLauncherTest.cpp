// The real launcher: what a started or opened program receives (the user's
// environment, its target as one argument), which files count as programs,
// what a start that the system refuses answers, and xdg-open where GIO knows
// no application. A case that sets up GIO's
// folders runs in a child process of its own, since GIO reads them once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "platform/linux/LinuxProcessMemory.h"
#include "platform/linux/LinuxUriLauncher.h"
#include "tests/support/LaunchRecorder.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using testenv::LaunchRecord;
using testenv::LaunchRecorder;

namespace {

// A check inside a child process: reported on standard error, where the
// death test shows it.
bool Check(bool condition, const std::string& what)
{
    if (!condition) std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
    return condition;
}

std::string Difference(const std::set<std::string>& expected, const std::set<std::string>& actual)
{
    std::string text;
    for (const std::string& entry : expected)
        if (!actual.count(entry)) text += "  missing: " + entry + "\n";
    for (const std::string& entry : actual)
        if (!expected.count(entry)) text += "  added:   " + entry + "\n";
    return text;
}

bool SameEnvironment(const std::optional<LaunchRecord>& record, const std::set<std::string>& expected,
                     const std::string& what, const std::set<std::string>& launcherOwn = {})
{
    if (!Check(record.has_value(), what + " started")) return false;
    std::set<std::string> actual;
    for (const std::string& entry : record->environment) {
        // What GIO adds for its own launches of a desktop file.
        if (!launcherOwn.count(entry.substr(0, entry.find('=')))) actual.insert(entry);
    }
    return Check(actual == expected, what + " got another environment:\n" + Difference(expected, actual));
}

// Runs `body` in a child process of its own; it passes when `body` answers
// true and standard error matches `output`.
void InChild(const std::function<bool()>& body, const char* output = "")
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), output);
}

// A file at `root`/`name` holding `bytes`, at `mode`.
std::string MakeFile(const fs::path& root, const std::string& name, const std::string& bytes, fs::perms mode)
{
    testenv::WriteFile(root / name, bytes);
    fs::permissions(root / name, mode);
    return (root / name).string();
}

const fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
const fs::perms kPlain = fs::perms::owner_read | fs::perms::owner_write;

bool WaitForFile(const fs::path& file)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool WaitForText(const fs::path& file, const std::string& text)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (testenv::ReadFile(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(LinuxUriLauncherTest, WhatTheProgramStartsOrOpensGetsTheEnvironmentTheProgramWasStartedWith)
{
    InChild([] {
        fs::path root = testenv::Home() / "launch";
        LaunchRecorder program(root / "program");
        LaunchRecorder handler(root / "handler");
        LaunchRecorder helper(root / "xdg-open");
        testenv::UsePrivateDesktop(root / "desktop", handler.Script(), {"inode/directory"});
        testenv::PutXdgOpenOnPath(root, helper.Script());
        // A value the user set for the web views stays theirs.
        setenv("JSC_useJIT", "1", 1);
        unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
        std::set<std::string> user = testenv::CurrentEnvironment();

        platform::LimitProcessMemory();
        bool ok = Check(getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr, "the web views' setting is made") &&
                  Check(std::string(getenv("JSC_useJIT")) == "1", "the user's value is kept");
        platform::LinuxUriLauncher launcher;

        ok = Check(launcher.StartProgram(program.Script().string()) == platform::ProgramStart::Started,
                   "StartProgram") &&
             ok;
        ok = SameEnvironment(program.Wait(), user, "a started program") && ok;

        // GIO's application for folders.
        fs::path folder = root / "folder";
        fs::create_directories(folder);
        ok = Check(launcher.OpenFolder(folder.string()), "OpenFolder") && ok;
        std::optional<LaunchRecord> opened = handler.Wait();
        ok = SameEnvironment(opened, user, "GIO's application",
                             {"GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID", "DESKTOP_STARTUP_ID"}) &&
             ok;
        ok = opened && Check(opened->argument == folder.string(), "the folder is the argument") && ok;

        // No application for web links in this desktop: xdg-open.
        ok = Check(launcher.OpenUri("http://127.0.0.1:9/page"), "OpenUri") && ok;
        ok = SameEnvironment(helper.Wait(), user, "xdg-open") && ok;
        return ok;
    });
}

TEST(LinuxUriLauncherTest, AFileIsAProgramWhenItMayBeExecutedItsContentRunsAndItBeginsAsTheSystemStartsOne)
{
    fs::path root = testenv::Home() / "kinds";
    auto file = [&](const std::string& name, const std::string& bytes, fs::perms mode) {
        return MakeFile(root, name, bytes, mode);
    };
    const auto executable = kExecutable;
    const auto plain = kPlain;
    fs::create_directories(root / "folder");
    fs::copy_file("/usr/bin/true", root / "elf");
    fs::permissions(root / "elf", executable);
    fs::copy_file("/usr/bin/true", root / "elf-not-executable");
    fs::permissions(root / "elf-not-executable", plain);
    struct Case {
        std::string path;
        bool program;
    };
    const Case cases[] = {
        {(root / "elf").string(), true},
        {file("script", "#!/bin/sh\necho hello\n", executable), true},
        {file("run.sh", "#!/bin/sh\necho hello\n", executable), true},
        {file("tool.py", "#!/usr/bin/env python3\nprint('hello')\n", executable), true},
        // It may not start (its interpreter is missing, its machine is
        // another); the start tells.
        {file("old-tool.sh", "#!/opt/zibu-missing/bin/sh\necho hello\n", executable), true},
        {file("foreign-app", testenv::ForeignElfProgram(), executable), true},
        // A script's name but no "#!" line: execve would refuse it.
        {file("tool.sh", "echo hello\n", executable), false},
        // Documents at mode 755, as every file on a FAT or NTFS mount.
        {file("hostname", "zibu-machine\n", executable), false},
        {file("notes.txt", "#!/bin/sh\necho hello\n", executable), false},
        {file("notes.md", "# Notes\n\nSome *text*.\n", executable), false},
        {file("page.html", "<!DOCTYPE html>\n<html><body>hello</body></html>\n", executable), false},
        {file("data.json", "{\"a\": 1}\n", executable), false},
        {file("table.csv", "a,b\n1,2\n", executable), false},
        {file("feed.xml", "<?xml version=\"1.0\"?>\n<a/>\n", executable), false},
        {file("main.c", "#include <stdio.h>\nint main(void) { return 0; }\n", executable), false},
        {file("empty", "", executable), false},
        {file("report.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", executable), false},
        {file("script-not-executable", "#!/bin/sh\necho hello\n", plain), false},
        {(root / "elf-not-executable").string(), false},
        {(root / "folder").string(), false},
        {(root / "missing").string(), false},
        {"relative/elf", false},
    };
    platform::LinuxUriLauncher launcher;
    for (const Case& c : cases) EXPECT_EQ(launcher.IsProgram(c.path), c.program) << c.path;
}

TEST(LinuxUriLauncherTest, AStartTellsAFileTheSystemDoesNotRunFromAStartThatFailed)
{
    fs::path root = testenv::Home() / "starts";
    fs::create_directories(root);
    fs::copy_file(ZIBU_STARTED_MARKER, root / "app");
    fs::permissions(root / "app", kExecutable);
    const std::string marks = ": > \"$0.started\"\n";
    struct Case {
        std::string path;
        platform::ProgramStart start;
    };
    const Case cases[] = {
        {(root / "app").string(), platform::ProgramStart::Started},
        {MakeFile(root, "script", "#!/bin/sh\n" + marks, kExecutable), platform::ProgramStart::Started},
        {MakeFile(root, "foreign-app", testenv::ForeignElfProgram(), kExecutable), platform::ProgramStart::NotRunnable},
        {MakeFile(root, "old-tool.sh", "#!/opt/zibu-missing/bin/sh\n" + marks, kExecutable),
         platform::ProgramStart::NotRunnable},
        {MakeFile(root, "tool.sh", marks, kExecutable), platform::ProgramStart::NotRunnable},
        // An interpreter that is no file: a failure, not a document.
        {MakeFile(root, "odd.sh", "#!/tmp\n" + marks, kExecutable), platform::ProgramStart::Failed},
        {MakeFile(root, "not-executable", "#!/bin/sh\n" + marks, kPlain), platform::ProgramStart::Failed},
        {(root / "missing").string(), platform::ProgramStart::Failed},
    };
    platform::LinuxUriLauncher launcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(launcher.StartProgram(c.path), c.start);
        fs::path started = c.path + ".started";
        if (c.start == platform::ProgramStart::Started) {
            EXPECT_TRUE(WaitForFile(started)) << "it did not run";
        }
    }
    // The native program got its path alone.
    EXPECT_EQ(testenv::ReadFile(root / "app.started"), "1\n");
    // Whatever did not start left no mark.
    for (const Case& c : cases) {
        if (c.start != platform::ProgramStart::Started) {
            EXPECT_FALSE(fs::exists(c.path + ".started")) << c.path;
        }
    }
}

TEST(LinuxUriLauncherTest, XdgOpenGetsTheTargetAsOneArgumentAndFailsOnlyByAnErrorWithinItsWindow)
{
    InChild(
        [] {
            fs::path root = testenv::Home() / "helper";
            fs::path release = root / "release";
            // Ends with an error on a link holding "fail", waits for the test on
            // one holding "hold", else ends well at once.
            LaunchRecorder helper(root / "fake xdg-open", "case \"$1\" in *fail*) exit 1 ;; *hold*) while [ ! -e '" +
                                                              release.string() +
                                                              "' ]; do sleep 0.02; done; exit 1 ;; esac; exit 0");
            LaunchRecorder unused(root / "handler");
            testenv::UsePrivateDesktop(root / "desktop", unused.Script(), {});
            testenv::PutXdgOpenOnPath(root, helper.Script());
            platform::LinuxUriLauncher launcher(std::chrono::milliseconds(500));
            // The panel's routes call from a pool thread, which waits.
            auto fromPool = [&](std::function<bool()> open) { return std::async(std::launch::async, open).get(); };
            bool ok = true;

            fs::path folder = root / "a folder; $(touch x)";
            fs::create_directories(folder);
            ok = Check(fromPool([&] { return launcher.OpenFolder(folder.string()); }), "a folder opens") && ok;
            std::optional<LaunchRecord> record = helper.Wait();
            ok = Check(record && record->argument == folder.string(), "the folder's path is one argument") && ok;

            ok = Check(!fromPool([&] { return launcher.OpenUri("http://127.0.0.1:9/fail"); }), "an error fails") && ok;
            ok = Check(helper.Wait().has_value(), "the failing helper ran") && ok;

            // Still running at the window's end: it opened something and waits.
            ok = Check(fromPool([&] { return launcher.OpenUri("http://127.0.0.1:9/hold"); }),
                       "a waiting helper opened") &&
                 ok;
            ok = Check(!fs::exists(release), "answered while the helper was still running") && ok;
            ok = Check(helper.Wait().has_value(), "the waiting helper ran") && ok;
            testenv::WriteFile(release, "");
            return ok;
        },
        "xdg-open could not open http://127.0.0.1:9/fail: exit status 1");
}

TEST(LinuxUriLauncherTest, OnTheMainThreadXdgOpenIsNotWaitedForAndALateErrorIsLogged)
{
    InChild([] {
        fs::path root = testenv::Home() / "main";
        fs::path release = root / "release";
        // Ends with an error once released, or after 10 s on its own.
        LaunchRecorder helper(root / "xdg-open-program", "i=0; while [ ! -e '" + release.string() +
                                                             "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); "
                                                             "done; exit 3");
        LaunchRecorder unused(root / "handler");
        testenv::UsePrivateDesktop(root / "desktop", unused.Script(), {});
        testenv::PutXdgOpenOnPath(root, helper.Script());
        // Log lines go to standard error; read them back from a file.
        fs::path log = root / "stderr";
        int saved = ::dup(2);
        int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(file, 2);
        // A window far longer than the test: a launch that waited for the
        // helper would wait until it gave up, and then answer false.
        platform::LinuxUriLauncher launcher(std::chrono::minutes(5));
        bool answered = launcher.OpenUri("https://127.0.0.1:9/main");
        bool ran = helper.Wait().has_value();
        testenv::WriteFile(release, "");
        bool logged = WaitForText(log, "[UriLauncher]xdg-open could not open https://127.0.0.1:9/main: exit status 3");
        ::dup2(saved, 2);
        return Check(answered, "answered") && Check(ran, "xdg-open ran") && Check(logged, "the late error is logged");
    });
}
