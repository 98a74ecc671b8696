// The model setting, read from the public model3.json layout in file order.
#include "cubism/CubismModelSettingJson.h"
#include "tests/cubism/CubismTestSupport.h"

using namespace cubismtest;
using namespace Csm;

namespace {

using SettingTest = CubismTest;

// Motion groups appear as Idle, All, Bow, which is not alphabetical, and hit areas as Tail, Head,
// so the order checks below catch a reader that sorts its entries.
constexpr const char* FullSetting = R"({
  "Version": 3,
  "FileReferences": {
    "Moc": "tavo.moc.json",
    "Textures": ["tavo.2048/texture_00.png", "tavo.2048/texture_01.png"],
    "Physics": "tavo.physics3.json",
    "Pose": "tavo.pose3.json",
    "UserData": "tavo.userdata3.json",
    "Expressions": [ {"Name": "star", "File": "exp/star.exp3.json"}, {"Name": "angry", "File": "exp/angry.exp3.json"} ],
    "Motions": {
      "Idle": [ {"File": "motions/idle_0.motion3.json", "FadeInTime": 0.3}, {"File": "motions/idle_1.motion3.json", "FadeOutTime": 0.7} ],
      "All": [ {"File": "motions/all_0.motion3.json"} ],
      "Bow": [ {"File": "motions/bow.motion3.json", "Sound": "bow.mp3"} ]
    }
  },
  "Groups": [
    {"Target": "Parameter", "Name": "LipSync", "Ids": ["ParamMouthOpenY"]},
    {"Target": "Parameter", "Name": "EyeBlink", "Ids": ["ParamEyeROpen", "ParamEyeLOpen"]}
  ],
  "HitAreas": [ {"Id": "ArtTail", "Name": "HitAreaTail"}, {"Id": "ArtHead", "Name": "HitAreaHead"} ],
  "Layout": {"Width": 1.8, "CenterX": 0.0, "CenterY": -0.1}
})";

TEST_F(SettingTest, ReadsEveryEntryInFileOrder)
{
    const std::string text = FullSetting;
    CubismModelSettingJson setting(Bytes(text), text.size());
    ASSERT_TRUE(setting.IsValid());
    EXPECT_STREQ(setting.GetModelFileName(), "tavo.moc.json");
    ASSERT_EQ(setting.GetTextureCount(), 2);
    EXPECT_STREQ(setting.GetTextureFileName(1), "tavo.2048/texture_01.png");
    EXPECT_STREQ(setting.GetPhysicsFileName(), "tavo.physics3.json");
    EXPECT_STREQ(setting.GetPoseFileName(), "tavo.pose3.json");
    EXPECT_STREQ(setting.GetUserDataFile(), "tavo.userdata3.json");

    ASSERT_EQ(setting.GetExpressionCount(), 2);
    EXPECT_STREQ(setting.GetExpressionName(0), "star");
    EXPECT_STREQ(setting.GetExpressionFileName(1), "exp/angry.exp3.json");

    ASSERT_EQ(setting.GetMotionGroupCount(), 3);
    // All coming second shows groups keep file order; alphabetical order would put it first.
    EXPECT_STREQ(setting.GetMotionGroupName(0), "Idle");
    EXPECT_STREQ(setting.GetMotionGroupName(1), "All");
    EXPECT_STREQ(setting.GetMotionGroupName(2), "Bow");
    EXPECT_EQ(setting.GetMotionCount("Idle"), 2);
    EXPECT_EQ(setting.GetMotionCount("Nothing"), 0);
    EXPECT_STREQ(setting.GetMotionFileName("Idle", 1), "motions/idle_1.motion3.json");
    EXPECT_STREQ(setting.GetMotionSoundFileName("Bow", 0), "bow.mp3");
    EXPECT_FLOAT_EQ(setting.GetMotionFadeInTimeValue("Idle", 0), 0.3f);
    // A fade time missing from an entry reads as -1, and the same holds for an unknown group.
    EXPECT_FLOAT_EQ(setting.GetMotionFadeOutTimeValue("Idle", 0), -1.0f) << "absent: negative";
    EXPECT_FLOAT_EQ(setting.GetMotionFadeInTimeValue("Idle", 1), -1.0f);
    EXPECT_FLOAT_EQ(setting.GetMotionFadeOutTimeValue("Idle", 1), 0.7f);

    ASSERT_EQ(setting.GetEyeBlinkParameterCount(), 2);
    // EyeBlink is the second entry in Groups and is found by its Name, with its Ids kept in file
    // order.
    EXPECT_EQ(setting.GetEyeBlinkParameterId(0), Id("ParamEyeROpen"));
    EXPECT_EQ(setting.GetEyeBlinkParameterId(1), Id("ParamEyeLOpen"));
    ASSERT_EQ(setting.GetLipSyncParameterCount(), 1);
    EXPECT_EQ(setting.GetLipSyncParameterId(0), Id("ParamMouthOpenY"));

    ASSERT_EQ(setting.GetHitAreasCount(), 2);
    EXPECT_STREQ(setting.GetHitAreaName(0), "HitAreaTail");
    EXPECT_EQ(setting.GetHitAreaId(1), Id("ArtHead"));

    csmMap<csmString, csmFloat32> layout;
    ASSERT_TRUE(setting.GetLayoutMap(layout));
    // Only Width, CenterX and CenterY are present, so the map must hold exactly these three
    // entries.
    EXPECT_EQ(layout.size(), 3u);
    EXPECT_FLOAT_EQ(layout["Width"], 1.8f);
    EXPECT_FLOAT_EQ(layout["CenterY"], -0.1f);
    EXPECT_EQ(ErrorLines(), 0);
}

TEST_F(SettingTest, OutOfRangeLookupsGiveEmptyAnswers)
{
    const std::string text = FullSetting;
    CubismModelSettingJson setting(Bytes(text), text.size());
    // Indexes past either end and a null group name give an empty string rather than failing; a
    // missing hit area gives nullptr.
    EXPECT_STREQ(setting.GetTextureFileName(2), "");
    EXPECT_STREQ(setting.GetTextureFileName(-1), "");
    EXPECT_EQ(setting.GetHitAreaId(5), nullptr);
    EXPECT_STREQ(setting.GetMotionFileName("Idle", 2), "");
    EXPECT_STREQ(setting.GetMotionFileName(nullptr, 0), "");
    EXPECT_FLOAT_EQ(setting.GetMotionFadeInTimeValue("Nope", 0), -1.0f);
}

TEST_F(SettingTest, AMinimalSettingHasNoOptionalFiles)
{
    // An empty Textures array is accepted, and each absent optional entry reads as an empty string
    // or a zero count.
    const std::string text = R"({"Version":3,"FileReferences":{"Moc":"a.moc.json","Textures":[]}})";
    CubismModelSettingJson setting(Bytes(text), text.size());
    ASSERT_TRUE(setting.IsValid());
    EXPECT_STREQ(setting.GetPhysicsFileName(), "");
    EXPECT_STREQ(setting.GetPoseFileName(), "");
    EXPECT_EQ(setting.GetEyeBlinkParameterCount(), 0);
    EXPECT_EQ(setting.GetMotionGroupCount(), 0);
    csmMap<csmString, csmFloat32> layout;
    // With no Layout entry at all, GetLayoutMap returns false.
    EXPECT_FALSE(setting.GetLayoutMap(layout));
}

TEST_F(SettingTest, AMalformedSettingReadsAsEmptyWithOneErrorLine)
{
    // Each case breaks one thing: text that is not an object, a missing FileReferences, a Moc or
    // Textures of the wrong type, a motion group that is not an array, a motion or expression
    // entry without File, a hit area without Name, a non-numeric layout value, or a group Id that
    // is not a string.
    const char* cases[] = {
        "",
        "not json",
        "[1, 2]",
        R"({"Version":3})",
        R"({"FileReferences":{"Moc":3}})",
        R"({"FileReferences":{"Moc":"a","Textures":"t.png"}})",
        R"({"FileReferences":{"Moc":"a","Motions":{"Idle":{"File":"x"}}}})",
        R"({"FileReferences":{"Moc":"a","Motions":{"Idle":[{"FadeInTime":1}]}}})",
        R"({"FileReferences":{"Moc":"a","Expressions":[{"Name":"x"}]}})",
        R"({"FileReferences":{"Moc":"a"},"HitAreas":[{"Id":"ArtHead"}]})",
        R"({"FileReferences":{"Moc":"a"},"Layout":{"Width":"wide"}})",
        R"({"FileReferences":{"Moc":"a"},"Groups":[{"Target":"Parameter","Name":"EyeBlink","Ids":[1]}]})",
    };
    for (const char* text : cases) {
        // The log is cleared per case so the count of one error line covers only this
        // construction.
        LogLines().clear();
        const std::string bytes = text;
        CubismModelSettingJson setting(Bytes(bytes), bytes.size());
        EXPECT_FALSE(setting.IsValid()) << text;
        // A refused setting must still answer its getters with empty values instead of leftovers
        // from a partial read.
        EXPECT_STREQ(setting.GetModelFileName(), "") << text;
        EXPECT_EQ(setting.GetTextureCount(), 0) << text;
        EXPECT_EQ(setting.GetMotionGroupCount(), 0) << text;
        EXPECT_EQ(ErrorLines(), 1) << text;
    }
}

} // namespace
