// The parts and clothes routes on the character of resources/kiv: requests on
// the server's pool threads, the frame update on this (main) thread with a
// hand-driven frame clock, as in the program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "pet/LAppPal.h"
#include "panel/PanelServer.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppTextureManager.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/pet/GlTestContext.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using paneltest::Fetch;

// ZIBU_SOURCE_DIR is joined with "/resources" by literal concatenation, giving the source tree's
// resource folder.
constexpr const char* SourceResources = ZIBU_SOURCE_DIR "/resources";

// A hand-driven clock: only Frames advances g_now, so animation time moves exactly as a test steps
// it, not with the wall clock.
double g_now = 0.0;
double Now()
{
    return g_now;
}

class PartRoutesDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A checkout without the character skips these tests instead of failing them.
        if (!pettest::HaveCharacter()) GTEST_SKIP() << "the character is not in resources/kiv";
        std::string error;
        ASSERT_TRUE(pettest::EnsureGlContext(error)) << error;
        pettest::EnsureFramework();
        testenv::UseDataFolder();
        m_oldCwd = fs::current_path();
        paneltest::PreparePageFolder();
        // The test page has a file at the parts route's path, which a GET
        // would reach first.
        fs::remove(fs::current_path() / "resources/panel/dist/api/parts");
        // A symlink makes the relative path resources/kiv reach the source tree without copying.
        // It is skipped when an earlier test in the same home already made it.
        if (!fs::exists("resources/kiv")) fs::create_directory_symlink(fs::path(SourceResources) / "kiv", "resources/kiv");

        auto store = DataManager::GetInstance()->GetGameData();
        // Clears the game data, so unlock state such as "clothes.2.active" cannot leak in from
        // another test.
        store->DropAll();
        // The clock is installed before the manager is created and the first frame time is read,
        // so every frame sees the fake time.
        LAppPal::SetTimeSource(Now);
        ASSERT_NE(LAppLive2DManager::GetInstance(&m_textures), nullptr);
        LAppPal::UpdateFrameTime();
        // Clothes switches requested through DataManager reach the live manager through this
        // handler; TearDown sets it back to nullptr.
        DataManager::SetClothesHandler(LAppLive2DManager::SwitchClothesOfExisting);
        m_port = paneltest::StartServer();
        ASSERT_NE(m_port, 0);
    }
    void TearDown() override
    {
        // The server stops first, and the handler is cleared before the manager is destroyed,
        // which reverses the order of SetUp.
        PanelServer::GetInstance().Stop();
        DataManager::SetClothesHandler(nullptr);
        LAppLive2DManager::DestroyInstance();
        LAppPal::SetTimeSource(nullptr);
        if (!m_oldCwd.empty()) fs::current_path(m_oldCwd);
    }

    // Steps 1/60 s per frame, so 0.7 s runs about 42 frames; the exact count depends on the
    // rounding of the summed doubles.
    static void Frames(double seconds)
    {
        for (double t = 0.0; t < seconds; t += 1.0 / 60) {
            g_now += 1.0 / 60;
            LAppPal::UpdateFrameTime();
            LAppLive2DManager::GetInstance()->UpdateAndDrawModels();
        }
    }
    json Parts()
    {
        auto reply = Fetch(m_port, "GET", "/api/parts");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.Header("Content-Type"), "application/json");
        return json::parse(reply.body);
    }
    // Only the status is returned, since the switch routes are judged by their code and by the
    // parts read afterwards.
    int Post(const std::string& target, const std::string& body = {})
    {
        return Fetch(m_port, "POST", target, {{"Content-Type", "application/json"}}, body).status;
    }

    LAppTextureManager m_textures;
    fs::path m_oldCwd;
    int m_port = 0;
};

}  // namespace

TEST_F(PartRoutesDisplayTest, PartsAreReadAndSwitchedThroughTheRoutes)
{
    json parts = Parts();
    EXPECT_EQ(parts.size(), 23u);
    EXPECT_EQ(parts["ParamCloth1"], true);
    EXPECT_EQ(parts["ParamGlasses"], false);

    EXPECT_EQ(Post("/api/parts", R"({"param": "ParamGlasses", "enable": true})"), 200);
    // The route only queues the switch; it takes effect when the frame update runs on this thread.
    EXPECT_EQ(Parts()["ParamGlasses"], false) << "no frame has run the switch yet";
    Frames(0.7);
    EXPECT_EQ(Parts()["ParamGlasses"], true);
    // The switch is also stored as a setting under "part." plus the parameter name.
    EXPECT_EQ(DataManager::GetInstance()->GetFloat("part.ParamGlasses", -1.0f), 30.0f);

    // A name that is no part, and a body without "enable": nothing switches.
    const json before = Parts();
    // An unknown part name is still answered with 200, while a body without "enable" gives 500.
    // Comparing the whole parts object then shows that neither request changed anything.
    EXPECT_EQ(Post("/api/parts", R"({"param": "ParamNope", "enable": true})"), 200);
    EXPECT_EQ(Post("/api/parts", R"({"param": "ParamHat"})"), 500);
    Frames(0.7);
    EXPECT_EQ(Parts(), before);
}

TEST_F(PartRoutesDisplayTest, ClothesSwitchOnlyOnceUnlocked)
{
    // Outfit 2 is still locked, so the request is refused with 400, and the frames leave the first
    // outfit on.
    EXPECT_EQ(Post("/api/clothes/2"), 400);
    Frames(0.7);
    EXPECT_EQ(Parts()["ParamCloth1"], true);
    EXPECT_EQ(Parts()["ParamCloth3"], false);

    // Unlocking means writing the flag straight into game data. After that, the same request
    // succeeds, hides the other outfit parts and records the current outfit.
    DataManager::GetInstance()->GetGameData()->PutInt("clothes.2.active", 1);
    EXPECT_EQ(Post("/api/clothes/2"), 200);
    Frames(0.7);
    json parts = Parts();
    EXPECT_EQ(parts["ParamCloth1"], false);
    EXPECT_EQ(parts["ParamCloth2"], false);
    EXPECT_EQ(parts["ParamCloth3"], true);
    EXPECT_EQ(DataManager::GetInstance()->GetInt("clothes.current", -1), 2);
    EXPECT_EQ(DataManager::GetInstance()->GetFloat("part.ParamCloth3", -1.0f), 30.0f);
}
