// A private Xvfb server (with a small window manager when asked), the real
// window services on it and a temporary data folder: the ground for tests
// that run the pet's main loop.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/Log.h"
#include "platform/Services.h"
#include "platform/linux/LinuxWindowSystem.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Xvfb.h"

class ShellDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dataFolder = testenv::UseDataFolder();
        OpenLogFile();
    }

    void StartDisplay(bool withWindowManager = false, testenv::XvfbServer::Options options = {})
    {
        std::string error;
        m_server = testenv::XvfbServer::Start(options, error);
        ASSERT_TRUE(m_server) << error;
        if (withWindowManager) {
            m_windowManager = testenv::FakeWindowManager::Start(error);
            ASSERT_TRUE(m_windowManager) << error;
        }
        m_probe = std::make_unique<testenv::XProbe>();
        ASSERT_TRUE(m_probe->Connected());
        platform::Get().windowSystem = std::make_unique<platform::LinuxWindowSystem>();
    }

    void WriteConfig(const std::string& text) { testenv::WriteFile(m_dataFolder / "zibu.toml", text); }
    std::string LogText() { return testenv::ReadFile(m_dataFolder / "zibu.log"); }

    std::filesystem::path m_dataFolder;
    std::unique_ptr<testenv::XvfbServer> m_server;
    std::unique_ptr<testenv::FakeWindowManager> m_windowManager;
    std::unique_ptr<testenv::XProbe> m_probe;
};
