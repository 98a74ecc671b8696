// A character that cannot be drawn ends the start with a message box that
// names the file at fault, instead of an invisible window that lets every
// click through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/LAppDelegate.h"
#include "app/ZibuMain.h"
#include "base/AppPaths.h"
#include "tests/app/LoopScript.h"
#include "tests/app/ShellDisplayFixture.h"

namespace fs = std::filesystem;
using namespace testenv;

namespace {

struct MissingCase {
    const char* name;
    const char* removed;  // from resources/kiv; empty: nothing
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.name;
}

class CharacterCheckTest : public ShellDisplayTest, public ::testing::WithParamInterface<MissingCase> {
protected:
    // A resource folder with the test character as "tavo", less `removed`.
    fs::path MakeRoot(const std::string& removed)
    {
        fs::path root = testenv::Home() / "root";
        fs::path kiv = root / "resources" / "kiv";
        fs::create_directories(kiv);
        for (const auto& entry : fs::directory_iterator(ZIBU_PET_FIXTURES))
            fs::copy_file(entry.path(), kiv / entry.path().filename(), fs::copy_options::overwrite_existing);
        fs::copy_file(kiv / "full.model3.json", kiv / "tavo.model3.json", fs::copy_options::overwrite_existing);
        if (!removed.empty()) fs::remove(kiv / removed);
        return root;
    }
    void TearDown() override { ResourceRoot.clear(); }
};

TEST_P(CharacterCheckTest, TheFileAtFaultIsNamedAndTheWindowGoes)
{
    const MissingCase& c = GetParam();
    StartDisplay();
    ResourceRoot = MakeRoot(c.removed);
    auto& fakes = testenv::Fakes();
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->StartWindow());
    ASSERT_NE(m_probe->FindWindow("Zibu"), 0u);

    if (std::string(c.removed).empty()) {
        EXPECT_TRUE(app->CheckCharacter());
        EXPECT_TRUE(fakes.dialogs->messages.empty());
        LoopScript script({WaitFrames(1), Exit()});
        EXPECT_TRUE(app->Run());
        return;
    }
    const std::string missing = (ResourceRoot / "resources//kiv/" / c.removed).string();
    EXPECT_FALSE(app->CheckCharacter());
    ASSERT_EQ(fakes.dialogs->messages.size(), 1u);
    EXPECT_EQ(fakes.dialogs->messages[0].caption, "错误");
    EXPECT_EQ(fakes.dialogs->messages[0].text, "无法加载角色模型，Zibu 无法显示宠物：\n" + missing);
    EXPECT_NE(LogText().find("[ERROR][LAppDelegate]Cannot load the character: " + missing), std::string::npos);
    // No transparent square is left on the screen behind the box.
    EXPECT_EQ(m_probe->FindWindow("Zibu"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, CharacterCheckTest,
                         ::testing::Values(MissingCase{"whole", ""}, MissingCase{"setting", "tavo.model3.json"},
                                           MissingCase{"moc", "fixture.moc.json"},
                                           MissingCase{"texture", "fixture.png"}));

// The whole start, from the working folder: the exit code says it failed.
class CharacterStartTest : public ShellDisplayTest {};

TEST_F(CharacterStartTest, AMissingTextureEndsTheProgramWithExitCodeOne)
{
    StartDisplay();
    const fs::path left = fs::current_path();
    const fs::path work = testenv::Home() / "work";
    const fs::path kiv = work / "resources" / "kiv";
    fs::create_directories(kiv);
    for (const char* file : {"full.model3.json", "fixture.moc.json"})
        fs::copy_file(fs::path(ZIBU_PET_FIXTURES) / file, kiv / file);
    fs::rename(kiv / "full.model3.json", kiv / "tavo.model3.json");
    fs::current_path(work);
    int code = ZibuMain();
    fs::current_path(left);
    EXPECT_EQ(code, 1);
    auto& messages = testenv::Fakes().dialogs->messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find((work / "resources//kiv/fixture.png").string()), std::string::npos)
        << messages[0].text;
}

}  // namespace
