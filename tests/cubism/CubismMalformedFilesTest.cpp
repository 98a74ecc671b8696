// Broken files of every kind are refused with one "[CSM][E]" line and never
// crash: a table of hand-made faults, then every truncation and byte flips of
// good files.
#include <functional>
#include <memory>
#include <random>

#include "cubism/CubismExpressionMotion.h"
#include "cubism/CubismMoc.h"
#include "cubism/CubismModelSettingJson.h"
#include "cubism/CubismModelUserData.h"
#include "cubism/CubismMotion.h"
#include "cubism/CubismPhysics.h"
#include "cubism/CubismPose.h"
#include "tests/cubism/CubismTestSupport.h"

using namespace cubismtest;
using namespace Csm;

namespace {

using MalformedFilesTest = CubismTest;

Json GoodMoc()
{
    // The drawable comes from the Square helper; the eight Offsets numbers match its four x,y
    // vertices, and index 4 is the first index past them.
    Json art = Square("ArtFace", 0, 0, 0.5f);
    art["Part"] = "PartHead";
    art["Blend"] = "Multiply";
    // The broken cases reach into this layout by position: point 2 (value 30) holds the Offsets,
    // point 0 holds the Transform, and point 1 has neither. If this structure changes, the faults
    // in the table no longer hit what their names say.
    art["Keyforms"] = Json::array(
        {Json{{"Parameter", "ParamAngleX"},
              {"Points",
               {Json{{"Value", -30}, {"Transform", {{"Translate", {-0.05, 0}}, {"Rotate", 5}}}}, Json{{"Value", 0}},
                Json{{"Value", 30}, {"Offsets", {0.05, 0, 0.05, 0, 0.05, 0, 0.05, 0}}}}}}});
    art["OpacityKeyforms"] =
        Json::array({Json{{"Parameter", "ParamHat"},
                          {"Points", {Json{{"Value", 0}, {"Opacity", 0}}, Json{{"Value", 30}, {"Opacity", 1}}}}}});
    return Moc(Json::array({Parameter("ParamAngleX", -30, 30, 0), Parameter("ParamHat", 0, 30, 0)}), Json::array({art}),
               Json::array({Json{{"Id", "PartHead"}, {"Opacity", 1.0}}}));
}

TEST_F(MalformedFilesTest, TheGoodMocLoads)
{
    // This baseline shows the good moc loads without an error line, so each refusal below comes
    // from its single fault alone.
    const std::string text = Text(GoodMoc());
    EXPECT_TRUE(CubismMoc::Create(Bytes(text), text.size()));
    EXPECT_EQ(ErrorLines(), 0);
}

TEST_F(MalformedFilesTest, BrokenMocsAreRefusedWithOneLine)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> breakIt;
    };
    // This returns a reference to the first and only drawable, so each lambda edits the copy in
    // place.
    auto drawable = [](Json& moc) -> Json& { return moc["Drawables"][0]; };
    const Case cases[] = {
        {"no version", [](Json& m) { m.erase("Version"); }},
        {"version 2", [](Json& m) { m["Version"] = 2; }},
        {"no canvas", [](Json& m) { m.erase("CanvasInfo"); }},
        {"zero canvas", [](Json& m) { m["CanvasInfo"]["Width"] = 0; }},
        {"parameters not an array", [](Json& m) { m["Parameters"] = Json::object(); }},
        {"parameter without id", [](Json& m) { m["Parameters"][0].erase("Id"); }},
        {"parameter id a number", [](Json& m) { m["Parameters"][0]["Id"] = 7; }},
        {"default outside range", [](Json& m) { m["Parameters"][0]["Default"] = 99; }},
        {"min above max", [](Json& m) { m["Parameters"][0]["Min"] = 40; }},
        {"duplicate parameter", [](Json& m) { m["Parameters"].push_back(m["Parameters"][0]); }},
        {"duplicate part", [](Json& m) { m["Parts"].push_back(m["Parts"][0]); }},
        {"part opacity 2", [](Json& m) { m["Parts"][0]["Opacity"] = 2; }},
        {"no drawables", [](Json& m) { m.erase("Drawables"); }},
        {"drawable not an object", [](Json& m) { m["Drawables"][0] = 5; }},
        {"duplicate drawable", [](Json& m) { m["Drawables"].push_back(m["Drawables"][0]); }},
        {"unknown part", [&](Json& m) { drawable(m)["Part"] = "PartNone"; }},
        {"no texture", [&](Json& m) { drawable(m).erase("Texture"); }},
        {"negative texture", [&](Json& m) { drawable(m)["Texture"] = -1; }},
        {"fractional texture", [&](Json& m) { drawable(m)["Texture"] = 0.5; }},
        {"unknown blend", [&](Json& m) { drawable(m)["Blend"] = "Screen"; }},
        {"odd vertex count", [&](Json& m) { drawable(m)["Vertices"].erase(0); }},
        {"no vertices", [&](Json& m) { drawable(m)["Vertices"] = Json::array(); }},
        {"vertex a string", [&](Json& m) { drawable(m)["Vertices"][0] = "x"; }},
        {"uv count differs",
         [&](Json& m) {
             // Two extra numbers add one whole uv pair, so the uv count stays even but no longer
             // matches the vertex count.
             drawable(m)["Uvs"].push_back(0);
             drawable(m)["Uvs"].push_back(0);
         }},
        {"partial triangle", [&](Json& m) { drawable(m)["Indices"].erase(0); }},
        {"index past the vertices", [&](Json& m) { drawable(m)["Indices"][0] = 4; }},
        {"negative index", [&](Json& m) { drawable(m)["Indices"][0] = -1; }},
        {"keyform of unknown parameter", [&](Json& m) { drawable(m)["Keyforms"][0]["Parameter"] = "ParamNone"; }},
        {"keyform without points", [&](Json& m) { drawable(m)["Keyforms"][0]["Points"] = Json::array(); }},
        {"unsorted points", [&](Json& m) { drawable(m)["Keyforms"][0]["Points"][2]["Value"] = -40; }},
        {"offsets too short", [&](Json& m) { drawable(m)["Keyforms"][0]["Points"][2]["Offsets"].erase(0); }},
        {"offsets and transform",
         [&](Json& m) { drawable(m)["Keyforms"][0]["Points"][2]["Transform"] = Json::object(); }},
        {"transform pivot of one number",
         [&](Json& m) { drawable(m)["Keyforms"][0]["Points"][0]["Transform"]["Pivot"] = {1}; }},
        {"opacity point without opacity",
         [&](Json& m) { drawable(m)["OpacityKeyforms"][0]["Points"][0].erase("Opacity"); }},
        {"opacity keyforms an object", [&](Json& m) { drawable(m)["OpacityKeyforms"] = Json::object(); }},
    };
    for (const Case& c : cases) {
        Json moc = GoodMoc();
        c.breakIt(moc);
        const std::string text = Text(moc);
        // The log is cleared before each Create, so ErrorLines counts only that call's output.
        LogLines().clear();
        EXPECT_FALSE(CubismMoc::Create(Bytes(text), text.size())) << c.name;
        EXPECT_EQ(ErrorLines(), 1) << c.name;
    }
}

// Every reader against every truncation and a batch of byte flips of a good file.
struct Reader {
    const char* name;
    // The text this reader must accept with no error line.
    std::string good;
    std::function<bool(const std::string&)> read; // true when the file was taken
};

std::vector<Reader> Readers()
{
    // Each lambda turns the reader's result into a bool, and the unique_ptr frees any object that
    // was built, so only acceptance is observed.
    return {
        {"moc", Text(GoodMoc()), [](const std::string& t) { return CubismMoc::Create(Bytes(t), t.size()) != nullptr; }},
        {"motion",
         R"({"Version":3,"Meta":{"Duration":2,"Loop":true,"FadeInTime":0.5},"Curves":[{"Target":"Parameter","Id":"ParamA","Segments":[0,0,1,0.5,1,1,1,1.5,0,0,2,0]}],"UserData":[{"Time":1,"Value":"x"}]})",
         [](const std::string& t) {
             std::unique_ptr<ACubismMotion> m(CubismMotion::Create(Bytes(t), t.size()));
             return m != nullptr;
         }},
        {"expression",
         R"({"Type":"Live2D Expression","FadeInTime":0.5,"Parameters":[{"Id":"ParamEyeStar","Value":30,"Blend":"Add"}]})",
         [](const std::string& t) {
             std::unique_ptr<ACubismMotion> m(CubismExpressionMotion::Create(Bytes(t), t.size()));
             return m != nullptr;
         }},
        {"physics",
         R"({"PhysicsSettings":[{"Input":[{"Source":{"Id":"ParamAngleX"},"Weight":60,"Type":"X","Reflect":false}],"Output":[{"Destination":{"Id":"ParamHair"},"VertexIndex":1,"Scale":1,"Weight":100,"Type":"Angle","Reflect":false}],"Vertices":[{"Position":{"X":0,"Y":0},"Mobility":1,"Delay":1,"Acceleration":1,"Radius":0},{"Position":{"X":0,"Y":3},"Mobility":0.9,"Delay":0.9,"Acceleration":1,"Radius":3}],"Normalization":{"Position":{"Minimum":-10,"Default":0,"Maximum":10},"Angle":{"Minimum":-10,"Default":0,"Maximum":10}}}]})",
         [](const std::string& t) {
             std::unique_ptr<CubismPhysics> p(CubismPhysics::Create(Bytes(t), t.size()));
             return p != nullptr;
         }},
        {"pose",
         R"({"Type":"Live2D Pose","FadeInTime":0.5,"Groups":[[{"Id":"PartArmA","Link":[]},{"Id":"PartArmB","Link":["PartX"]}]]})",
         [](const std::string& t) {
             std::unique_ptr<CubismPose> p(CubismPose::Create(Bytes(t), t.size()));
             return p != nullptr;
         }},
        {"user data", R"({"Version":3,"UserData":[{"Target":"ArtMesh","Id":"ArtFace","Value":"hello"}]})",
         [](const std::string& t) {
             std::unique_ptr<CubismModelUserData> u(CubismModelUserData::Create(Bytes(t), t.size()));
             return u != nullptr;
         }},
        {"setting",
         R"({"FileReferences":{"Moc":"a.moc.json","Textures":["t.png"],"Motions":{"All":[{"File":"m.json","FadeInTime":1}]}},"HitAreas":[{"Id":"A","Name":"HitAreaHead"}],"Layout":{"Width":2}})",
         [](const std::string& t) { return CubismModelSettingJson(Bytes(t), t.size()).IsValid(); }},
    };
}

TEST_F(MalformedFilesTest, EveryTruncationIsRefusedWithOneLine)
{
    for (const Reader& reader : Readers()) {
        LogLines().clear();
        ASSERT_TRUE(reader.read(reader.good)) << reader.name;
        ASSERT_EQ(ErrorLines(), 0) << reader.name;
        // Every prefix strictly shorter than the good text is tried, the empty one included, and
        // each must be refused with exactly one error line.
        for (size_t length = 0; length < reader.good.size(); ++length) {
            LogLines().clear();
            EXPECT_FALSE(reader.read(reader.good.substr(0, length))) << reader.name << " cut at " << length;
            EXPECT_EQ(ErrorLines(), 1) << reader.name << " cut at " << length;
        }
    }
}

TEST_F(MalformedFilesTest, ByteFlipsNeverCrashAndARefusalAlwaysSaysSo)
{
    // A fixed seed makes every run produce the same flips, so a failing text can be reproduced.
    std::mt19937 random(1234);
    for (const Reader& reader : Readers()) {
        for (int round = 0; round < 400; ++round) {
            std::string text = reader.good;
            // Rounds cycle through 1, 2 and 3 flips, and a flip may pick a position more than once
            // or write the character already there.
            for (int flips = 1 + round % 3; flips > 0; --flips) {
                const size_t at = random() % text.size();
                // The literal is used character by character, so "0-9" supplies the three
                // characters '0', '-' and '9'. Subtracting 1 from sizeof keeps the terminating
                // null out of the choice.
                const char replacements[] = "{}[]\":,0-9e.aZ \x01\xff";
                text[at] = replacements[random() % (sizeof replacements - 1)];
            }
            LogLines().clear();
            const bool taken = reader.read(text);
            // A flipped file may still be accepted; the rule is only that acceptance logs nothing
            // and refusal logs exactly one line.
            EXPECT_EQ(ErrorLines(), taken ? 0 : 1) << reader.name << ": " << text;
        }
    }
}

} // namespace
