// Parameters (clamping, weighted writes, save and load), keyform
// interpolation and opacity, and hit tests through the model matrix.
#include <cmath>
#include <memory>

#include "cubism/CubismMoc.h"
#include "cubism/CubismModel.h"
#include "cubism/CubismUserModel.h"
#include "tests/cubism/CubismTestSupport.h"

using namespace cubismtest;
using namespace Csm;

namespace {

// Fixture that owns a moc and the model created from it, so the model stays valid for the whole
// test.
class ModelTest : public CubismTest {
protected:
    // Returns null without creating a model when the moc text fails to load, so every test asserts
    // on the result before using it; the pointer stays owned by the fixture.
    CubismModel* Load(const Json& document)
    {
        const std::string text = Text(document);
        m_moc = CubismMoc::Create(Bytes(text), text.size());
        if (!m_moc) return nullptr;
        m_model = m_moc->CreateModel();
        return m_model.get();
    }
    // Drops the model before the moc it was created from, and only then hands over to the base
    // teardown.
    void TearDown() override
    {
        m_model.reset();
        m_moc.reset();
        CubismTest::TearDown();
    }

    std::unique_ptr<CubismMoc> m_moc;
    std::unique_ptr<CubismModel> m_model;
};

// ParamA spans −30..30 with default 5, so a fresh model and a load before any save both read 5,
// and the range gives the clamping cases their bounds.
Json OneParameterMoc()
{
    return Moc(Json::array({Parameter("ParamA", -30, 30, 5)}), Json::array({Square("Art", 0, 0, 0.5f)}));
}

// The expected values follow one rule per operation. Set at weight 0.5 from 10 toward 20 gives 10
// + (20 − 10) × 0.5 = 15. Add 10 at weight 0.5 adds 5. Multiply by 2 at weight 0.5 gives 10 × (1 +
// (2 − 1) × 0.5) = 15. Any result outside −30..30 is cut to the bound: −20 × 2 = −40 becomes −30,
// and 25 + 10 becomes 30.
TEST_F(ModelTest, WritesAreWeightedAndClampedToTheRange)
{
    struct Case {
        const char* name;
        float start;
        int operation; // 0 set, 1 add, 2 multiply
        float value;
        float weight;
        float expected;
    };
    const Case cases[] = {
        {"set", 0, 0, 20, 1, 20},
        {"set half weight", 10, 0, 20, 0.5f, 15},
        {"set above the range", 0, 0, 50, 1, 30},
        {"set below the range", 0, 0, -99, 1, -30},
        {"add", 10, 1, 5, 1, 15},
        {"add half weight", 10, 1, 10, 0.5f, 15},
        {"add past the top", 25, 1, 10, 1, 30},
        {"multiply", 10, 2, 2, 1, 20},
        {"multiply half weight", 10, 2, 2, 0.5f, 15},
        {"multiply past the bottom", -20, 2, 2, 1, -30},
    };
    CubismModel* model = Load(OneParameterMoc());
    ASSERT_NE(model, nullptr);
    for (const Case& c : cases) {
        // Every case is first reset at full weight, so no case inherits the value left by the one
        // before, and the weighted write starts from a known base.
        model->SetParameterValue(Id("ParamA"), c.start);
        if (c.operation == 0) model->SetParameterValue(Id("ParamA"), c.value, c.weight);
        if (c.operation == 1) model->AddParameterValue(Id("ParamA"), c.value, c.weight);
        if (c.operation == 2) model->MultiplyParameterValue(Id("ParamA"), c.value, c.weight);
        EXPECT_FLOAT_EQ(model->GetParameterValue(Id("ParamA")), c.expected) << c.name;
    }
}

TEST_F(ModelTest, StartsAtDefaultsAndLoadBringsBackTheSavedValues)
{
    CubismModel* model = Load(OneParameterMoc());
    ASSERT_NE(model, nullptr);
    EXPECT_FLOAT_EQ(model->GetParameterValue(Id("ParamA")), 5);
    model->SetParameterValue(Id("ParamA"), 12);
    model->LoadParameters();
    EXPECT_FLOAT_EQ(model->GetParameterValue(Id("ParamA")), 5) << "before any save, load gives the defaults";

    // A second write is needed because the load above put ParamA back to its default.
    model->SetParameterValue(Id("ParamA"), 12);
    model->SaveParameters();
    model->SetParameterValue(Id("ParamA"), -7);
    EXPECT_FLOAT_EQ(model->GetSavedParameterValue(Id("ParamA")), 12) << "what was set after the save is not read";
    // ParamLater is not in the moc. Reading its saved value gives back the 3 just written rather
    // than a default.
    model->SetParameterValue(Id("ParamLater"), 3);
    EXPECT_FLOAT_EQ(model->GetSavedParameterValue(Id("ParamLater")), 3) << "an id first written after the save";
    model->LoadParameters();
    EXPECT_FLOAT_EQ(model->GetParameterValue(Id("ParamA")), 12);
}

// A write to an unknown id is stored as given, with no clamping. The id then gets an index at or
// past GetParameterCount, so it lies outside the moc's own parameters, while FindParameterIndex
// still reports −1 for it.
TEST_F(ModelTest, AnIdTheMocLacksKeepsItsValueButDrivesNothing)
{
    CubismModel* model = Load(OneParameterMoc());
    ASSERT_NE(model, nullptr);
    model->SetParameterValue(Id("ParamMissing"), 99);
    EXPECT_FLOAT_EQ(model->GetParameterValue(Id("ParamMissing")), 99) << "not clamped: it has no range";
    EXPECT_GE(model->GetParameterIndex(Id("ParamMissing")), model->GetParameterCount());
    EXPECT_EQ(model->FindParameterIndex(Id("ParamMissing")), -1);
    // The same id also names no drawable.
    EXPECT_EQ(model->GetDrawableIndex(Id("ParamMissing")), -1);
}

// ParamA moves the first vertex by −1 in x at −30, by nothing at 0 and by +2 in y at +30. ParamB
// turns the square a quarter turn about (0.5, 0.5) at 10.
TEST_F(ModelTest, VertexKeyformsInterpolateLinearlyAndHoldOutsideTheirPoints)
{
    Json art = Square("Art", 0, 0, 0.5f);
    art["Keyforms"] = Json::array(
        {Json{{"Parameter", "ParamA"},
              {"Points",
               {Json{{"Value", -30}, {"Offsets", {-1, 0, -1, 0, -1, 0, -1, 0}}}, Json{{"Value", 0}},
                Json{{"Value", 30}, {"Offsets", {0, 2, 0, 2, 0, 2, 0, 2}}}}}},
         Json{{"Parameter", "ParamB"},
              {"Points",
               {Json{{"Value", 0}}, Json{{"Value", 10}, {"Transform", {{"Rotate", 90}, {"Pivot", {0.5, 0.5}}}}}}}}});
    CubismModel* model =
        Load(Moc(Json::array({Parameter("ParamA", -30, 30, 0), Parameter("ParamB", 0, 10, 0)}), Json::array({art})));
    ASSERT_NE(model, nullptr);

    struct Case {
        float a, b;
        float x0, y0; // the first vertex, base (−0.5, 0.5)
    };
    const Case cases[] = {
        {0, 0, -0.5f, 0.5f},
        {15, 0, -0.5f, 1.5f}, // half of +2 in y
        {30, 0, -0.5f, 2.5f},
        {-15, 0, -1.0f, 0.5f}, // half of −1 in x
        {-30, 0, -1.5f, 0.5f},
        // A quarter turn counter-clockwise about (0.5, 0.5) takes (−0.5, 0.5) to (0.5, −0.5).
        {0, 10, 0.5f, -0.5f},
        // Offsets of both parameters add up.
        {30, 10, 0.5f, 1.5f},
        {-30, 5, -1.0f, 0.0f},
    };
    // Worked cases. ParamA at 15 is halfway from 0 to 30, so y gains 2 × 0.5 = 1. The full turn
    // moves the vertex by (+1, −1), and ParamB at 5 gives half that, (+0.5, −0.5). This is a blend
    // of positions, not a 45° turn. Adding ParamA at −30's (−1, 0) to the base (−0.5, 0.5) then
    // gives (−1, 0).
    for (const Case& c : cases) {
        model->SetParameterValue(Id("ParamA"), c.a);
        model->SetParameterValue(Id("ParamB"), c.b);
        // Vertices follow the parameters only after Update, so it runs between the writes and the
        // read.
        model->Update();
        const float* v = model->GetDrawableVertices(0);
        EXPECT_NEAR(v[0], c.x0, 1e-5) << c.a << " " << c.b;
        EXPECT_NEAR(v[1], c.y0, 1e-5) << c.a << " " << c.b;
    }
}

TEST_F(ModelTest, UpdateReportsOnlyWhatChanged)
{
    Json moving = Square("Moving", 0, 0, 0.5f);
    moving["Keyforms"] = Json::array(
        {Json{{"Parameter", "ParamA"},
              {"Points", {Json{{"Value", 0}}, Json{{"Value", 30}, {"Offsets", {1, 1, 1, 1, 1, 1, 1, 1}}}}}}});
    CubismModel* model =
        Load(Moc(Json::array({Parameter("ParamA", 0, 30, 0)}), Json::array({moving, Square("Still", 0, 0, 0.5f)})));
    ASSERT_NE(model, nullptr);
    model->Update();
    EXPECT_TRUE(model->GetDrawableDynamicFlagVertexPositionsDidChange(0)) << "the first update counts as a change";
    model->Update();
    EXPECT_FALSE(model->GetDrawableDynamicFlagVertexPositionsDidChange(0));
    // Only the square with a keyform on ParamA moves. The still square at index 1 reports no
    // change in the same update.
    model->SetParameterValue(Id("ParamA"), 10);
    model->Update();
    EXPECT_TRUE(model->GetDrawableDynamicFlagVertexPositionsDidChange(0));
    EXPECT_FALSE(model->GetDrawableDynamicFlagVertexPositionsDidChange(1));
}

// At ParamHat 15 the keyform is halfway from 0 to 1, giving 0.5, and 0.8 × 0.5 × part 1 = 0.4.
// With the part set to 0.5, 0.4 × 0.5 = 0.2. At 0 the product is 0 and the drawable is flagged
// invisible.
TEST_F(ModelTest, OpacityIsTheProductOfDrawablePartAndKeyforms)
{
    Json hat = Square("ArtHat", 0, 0, 0.5f);
    hat["Part"] = "PartHead";
    hat["Opacity"] = 0.8;
    hat["OpacityKeyforms"] =
        Json::array({Json{{"Parameter", "ParamHat"},
                          {"Points", {Json{{"Value", 0}, {"Opacity", 0}}, Json{{"Value", 30}, {"Opacity", 1}}}}}});
    CubismModel* model = Load(Moc(Json::array({Parameter("ParamHat", 0, 30, 0)}), Json::array({hat}),
                                  Json::array({Json{{"Id", "PartHead"}, {"Opacity", 1.0}}})));
    ASSERT_NE(model, nullptr);
    model->Update();
    EXPECT_FLOAT_EQ(model->GetDrawableOpacity(0), 0.0f);
    EXPECT_FALSE(model->GetDrawableDynamicFlagIsVisible(0));
    model->SetParameterValue(Id("ParamHat"), 15);
    model->Update();
    EXPECT_FLOAT_EQ(model->GetDrawableOpacity(0), 0.4f);
    model->SetPartOpacity(Id("PartHead"), 0.5f);
    model->Update();
    EXPECT_FLOAT_EQ(model->GetDrawableOpacity(0), 0.2f);
    EXPECT_TRUE(model->GetDrawableDynamicFlagOpacityDidChange(0));
}

TEST_F(ModelTest, DrawOrderSortsDrawablesWithTiesInFileOrder)
{
    CubismModel* model = Load(Moc(Json::array(), Json::array({Square("A", 0, 0, 1, 600), Square("B", 0, 0, 1, 100),
                                                              Square("C", 0, 0, 1, 600), Square("D", 0, 0, 1, 300)})));
    ASSERT_NE(model, nullptr);
    // The vector lists drawable indices in drawing sequence. Orders 600, 100, 600, 300 sort to B,
    // D, then A before C, because the tie keeps file order.
    EXPECT_EQ(model->GetDrawableRenderOrder(), (std::vector<int>{1, 3, 0, 2}));
}

// Exists only to make the protected model matrix public, so the test can set the layout directly.
class HitTestModel : public CubismUserModel {
public:
    using CubismUserModel::_modelMatrix;
};

TEST_F(ModelTest, HitTestsGoThroughTheInverseOfTheModelMatrix)
{
    HitTestModel user;
    const std::string text = Text(Moc(Json::array(), Json::array({Square("ArtHead", 0.0f, 0.5f, 0.25f)})));
    user.LoadModel(Bytes(text), text.size());
    ASSERT_NE(user.GetModel(), nullptr);
    // Updated once first, so the drawable has its vertex positions before any hit test.
    user.GetModel()->Update();
    // The canvas (2 units high) is drawn 1 unit high, its centre moved to (1, 0).
    user._modelMatrix->SetupFromLayout({{"Height", 1.0f}, {"CenterX", 1.0f}, {"CenterY", 0.0f}});
    struct Case {
        float x, y;
        bool hit;
    };
    // The head spans x −0.25..0.25, y 0.25..0.75 in model space: x 0.875..1.125,
    // y 0.125..0.375 in view units.
    const Case cases[] = {{1.0f, 0.25f, true}, {0.88f, 0.13f, true}, {1.12f, 0.37f, true}, {0.0f, 0.5f, false},
                          {1.0f, 0.5f, false}, {0.8f, 0.25f, false}, {1.0f, 0.1f, false}};
    // Each view point is taken back through the inverse matrix. (0.88, 0.13) becomes ((0.88 − 1) ×
    // 2, 0.13 × 2) = (−0.24, 0.26), just inside the head. (0.8, 0.25) becomes x −0.4, which
    // misses. (0, 0.5) would hit only if the matrix were ignored.
    for (const Case& c : cases) EXPECT_EQ(user.IsHit(Id("ArtHead"), c.x, c.y), c.hit) << c.x << "," << c.y;
    // An id that names no drawable is a miss, not a failure.
    EXPECT_FALSE(user.IsHit(Id("ArtNothing"), 1.0f, 0.25f));
}

// The text lacks its closing brace, so loading fails. Later calls return null or false, and the
// error count of exactly 1 shows that only the failed load logged an error.
TEST_F(ModelTest, AUserModelWithoutAMocRefusesEveryModelCall)
{
    CubismUserModel user;
    const std::string broken = "{ \"Version\": 1 ";
    user.LoadModel(Bytes(broken), broken.size());
    EXPECT_EQ(user.GetModel(), nullptr);
    EXPECT_EQ(user.GetModelMatrix(), nullptr);
    EXPECT_FALSE(user.IsHit(Id("ArtHead"), 0, 0));
    user.CreateRenderer();
    EXPECT_EQ(user.GetRenderer<Rendering::CubismRenderer>(), nullptr);
    EXPECT_EQ(ErrorLines(), 1);
}

} // namespace
