/*
 * Prepares, once per process, what the pet's GL tests need: an Xvfb server, a hidden 256x256 GLFW
 * window whose context is made current with GLEW loaded, and the model framework. All state lives
 * in namespace globals, so repeated calls return early. EnsureGlContext must succeed before
 * EnsureFramework and ReadPixel are used.
 */
#include "tests/pet/GlTestContext.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <memory>

#include "base/Log.h"
#include "cubism/CubismFramework.h"
#include "pet/LAppAllocator.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Xvfb.h"

namespace pettest {

namespace {

// These have process lifetime, so the addresses handed to StartUp stay valid.
std::unique_ptr<testenv::XvfbServer> g_server;
GLFWwindow* g_window = nullptr;
LAppAllocator g_allocator;
Csm::CubismFramework::Option g_option;

}  // namespace

bool EnsureGlContext(std::string& error)
{
    if (g_window) return true;
    if (!g_server) {
        // The server is kept even if a later step fails, so a retry does not start a second one.
        g_server = testenv::XvfbServer::Start(error);
        if (!g_server) return false;
    }
    if (!glfwInit()) {
        error = "glfwInit failed";
        return false;
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    g_window = glfwCreateWindow(256, 256, "pet-test", nullptr, nullptr);
    if (!g_window) {
        error = "no GL window";
        return false;
    }
    glfwMakeContextCurrent(g_window);
    if (glewInit() != GLEW_OK) {
        error = "glewInit failed";
        return false;
    }
    return true;
}

void EnsureFramework()
{
    if (Csm::CubismFramework::IsStarted()) return;
    g_option.LogFunction = LogMessage;
    g_option.LoggingLevel = Csm::CubismFramework::Option::LogLevel_Verbose;
    Csm::CubismFramework::StartUp(&g_allocator, &g_option);
    Csm::CubismFramework::Initialize();
}

unsigned ReadPixel(int x, int y, int height)
{
    unsigned char rgba[4] = {};
    // GL counts rows from the bottom: with height 256, y 0 reads row 255.
    glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return (unsigned{rgba[3]} << 24) | (unsigned{rgba[0]} << 16) | (unsigned{rgba[1]} << 8) | rgba[2];
}

bool HaveCharacter()
{
    return std::filesystem::exists(std::filesystem::path(ZIBU_SOURCE_DIR) / "resources" / "kiv" / "tavo.model3.json");
}

std::filesystem::path EnterCharacterFolder(const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path left = fs::current_path();
    const fs::path work = testenv::Home() / name;
    // The folder and its resources link are made only the first time; later calls just enter the
    // folder.
    if (!fs::exists(work)) {
        fs::create_directories(work);
        fs::create_directory_symlink(fs::path(ZIBU_SOURCE_DIR) / "resources", work / "resources");
    }
    fs::current_path(work);
    return left;
}

}  // namespace pettest
