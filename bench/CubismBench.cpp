// The model framework's per-frame update: everything LAppModel::UpdateFrame
// asks of it (motions, eye blink, expressions, look, breath, physics, pose,
// vertex keyforms) on a synthetic model of the character's size (64
// drawables, about 3000 vertices, keyforms on the head angles) and, when it
// is there, on the character in resources/kiv/. Reference in the same run:
// one copy of the model's vertex positions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cubism/CubismExpressionMotion.h"
#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismModelSettingJson.h"
#include "cubism/CubismUserModel.h"

using namespace Csm;
using Json = nlohmann::ordered_json;

namespace {

// Gives the framework its memory from the C heap, with aligned blocks released by the same free.
class MallocAllocator : public ICubismAllocator {
public:
    void* Allocate(const csmSizeInt size) override { return std::malloc(size); }
    void Deallocate(void* memory) override { std::free(memory); }
    void* AllocateAligned(const csmSizeInt size, const csmUint32 alignment) override
    {
        // aligned_alloc needs a size that is a multiple of the alignment, so it is rounded up: 10
        // bytes at alignment 16 become 16.
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    }
    void DeallocateAligned(void* memory) override { std::free(memory); }
};

// Starts and initializes the framework on construction and disposes it on destruction; each
// benchmark declares it before its model, so the model is destroyed first.
struct Framework {
    Framework()
    {
        CubismFramework::StartUp(&allocator);
        CubismFramework::Initialize();
    }
    ~Framework() { CubismFramework::Dispose(); }
    MallocAllocator allocator;
};

CubismIdHandle Id(const char* name)
{
    // Needs the framework to be started, since the id manager belongs to it.
    return CubismFramework::GetIdManager()->GetId(name);
}

std::string ReadAll(const std::filesystem::path& path)
{
    // A missing file yields an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const csmByte* Bytes(const std::string& text)
{
    // The pointer borrows the string's buffer and is valid only while that string lives unchanged.
    return reinterpret_cast<const csmByte*>(text.data());
}

// A grid mesh of n×n vertices centred on (cx, cy).
Json Drawable(int index, int n, float cx, float cy, float half)
{
    Json vertices = Json::array(), uvs = Json::array(), indices = Json::array();
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // u and v run from 0 to 1 across the grid, so n must be at least 2; for n = 7 they
            // step by 1/6.
            const float u = i / float(n - 1), v = j / float(n - 1);
            vertices.push_back(cx - half + 2 * half * u);
            // x goes left to right and y top to bottom as v grows, spanning 2 × half in each
            // direction.
            vertices.push_back(cy + half - 2 * half * v);
            uvs.push_back(u);
            uvs.push_back(v);
        }
    }
    // Each grid cell gives two triangles, (a, a+1, a+n+1) and (a, a+n+1, a+n); for n = 7 that is
    // 36 cells, 72 triangles and 216 indices.
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const int a = j * n + i;
            for (int k : {a, a + 1, a + n + 1, a, a + n + 1, a + n}) indices.push_back(k);
        }
    }
    // Every keyform transform turns about the same pivot below the centre, so rotations swing the
    // meshes rather than spin them in place.
    auto transform = [&](float dx, float rotate) {
        return Json{{"Translate", {dx, 0}}, {"Rotate", rotate}, {"Pivot", {0, -0.3}}};
    };
    // Drawables cycle over eight parts and two textures; draw order rises by 10 per index. Their
    // third keyform follows ParamBreath on every third index (0, 3, 6 …) and ParamBodyAngleX on
    // the rest.
    Json drawable{{"Id", "Art" + std::to_string(index)},
                  {"Part", "Part" + std::to_string(index % 8)},
                  {"Texture", index % 2},
                  {"DrawOrder", 100 + index * 10},
                  {"Vertices", vertices},
                  {"Uvs", uvs},
                  {"Indices", indices},
                  {"Keyforms",
                   {Json{{"Parameter", "ParamAngleX"},
                         {"Points",
                          {Json{{"Value", -30}, {"Transform", transform(-0.05f, 0)}}, Json{{"Value", 0}},
                           Json{{"Value", 30}, {"Transform", transform(0.05f, 0)}}}}},
                    Json{{"Parameter", "ParamAngleZ"},
                         {"Points",
                          {Json{{"Value", -30}, {"Transform", transform(0, -10)}}, Json{{"Value", 0}},
                           Json{{"Value", 30}, {"Transform", transform(0, 10)}}}}},
                    Json{{"Parameter", index % 3 == 0 ? "ParamBreath" : "ParamBodyAngleX"},
                         {"Points", {Json{{"Value", 0}}, Json{{"Value", 1}, {"Transform", transform(0, 2)}}}}}}}};
    // Every fourth drawable fades with ParamHat, from opacity 0 at 0 to 1 at 30; ParamHat defaults
    // to 30, so these start fully visible.
    if (index % 4 == 0) {
        drawable["OpacityKeyforms"] =
            Json::array({Json{{"Parameter", "ParamHat"},
                              {"Points", {Json{{"Value", 0}, {"Opacity", 0}}, Json{{"Value", 30}, {"Opacity", 1}}}}}});
    }
    return drawable;
}

std::string SyntheticMoc()
{
    Json parameters = Json::array();
    auto add = [&](const char* id, float min, float max, float def) {
        parameters.push_back(Json{{"Id", id}, {"Min", min}, {"Max", max}, {"Default", def}});
    };
    add("ParamAngleX", -30, 30, 0);
    add("ParamAngleY", -30, 30, 0);
    add("ParamAngleZ", -30, 30, 0);
    add("ParamBodyAngleX", -10, 10, 0);
    add("ParamEyeBallX", -1, 1, 0);
    add("ParamEyeBallY", -1, 1, 0);
    add("ParamEyeLOpen", 0, 1, 1);
    add("ParamEyeROpen", 0, 1, 1);
    add("ParamBreath", 0, 1, 0);
    add("ParamDrag", 0, 30, 0);
    add("ParamHat", 0, 30, 30);
    add("ParamHairFront", -30, 30, 0);
    add("ParamHairBack", -30, 30, 0);
    add("ParamTail", -30, 30, 0);
    // PartArmA also exists as a parameter with default 1, alongside the part of the same id.
    add("PartArmA", 0, 1, 1);
    // Six mouth parameters, of which only ParamMouth1 defaults to 30.
    for (int i = 1; i <= 6; ++i) add(("ParamMouth" + std::to_string(i)).c_str(), 0, 30, i == 1 ? 30 : 0);
    Json parts = Json::array();
    // Parts Part0 to Part7 are the ones the drawables name through index % 8; the two arm parts
    // are used by the pose.
    for (int i = 0; i < 8; ++i) parts.push_back(Json{{"Id", "Part" + std::to_string(i)}});
    parts.push_back(Json{{"Id", "PartArmA"}});
    parts.push_back(Json{{"Id", "PartArmB"}});
    Json drawables = Json::array();
    // 64 drawables of 7×7 vertices: 3136 vertices.
    for (int i = 0; i < 64; ++i)
        drawables.push_back(Drawable(i, 7, (i % 8) / 4.0f - 0.9f, (i / 8) / 4.0f - 0.9f, 0.15f));
    return Json{{"Version", 1},
                {"CanvasInfo", {{"Width", 2}, {"Height", 2}}},
                {"Parameters", parameters},
                {"Parts", parts},
                {"Drawables", drawables}}
        .dump();
}

std::string SyntheticPhysics()
{
    Json settings = Json::array();
    // One pendulum per output parameter, so three physics chains are evaluated each frame.
    for (const char* output : {"ParamHairFront", "ParamHairBack", "ParamTail"}) {
        Json vertices = Json::array();
        for (int v = 0; v < 4; ++v) {
            // Four vertices 5 units apart in Y; the first, with radius 0, is the anchor of the
            // chain.
            vertices.push_back(Json{{"Position", {{"X", 0}, {"Y", v * 5}}},
                                    {"Mobility", 0.95},
                                    {"Delay", 0.9},
                                    {"Acceleration", 1},
                                    {"Radius", v == 0 ? 0 : 5}});
        }
        // Each chain is driven by head angle X and Z at weight 60 and writes the angle of vertex 2
        // to its parameter at full weight.
        settings.push_back(
            Json{{"Input",
                  {Json{{"Source", {{"Id", "ParamAngleX"}}}, {"Weight", 60}, {"Type", "X"}, {"Reflect", false}},
                   Json{{"Source", {{"Id", "ParamAngleZ"}}}, {"Weight", 60}, {"Type", "Angle"}, {"Reflect", false}}}},
                 {"Output",
                  {Json{{"Destination", {{"Id", output}}},
                        {"VertexIndex", 2},
                        {"Scale", 1},
                        {"Weight", 100},
                        {"Type", "Angle"},
                        {"Reflect", false}}}},
                 {"Vertices", vertices},
                 {"Normalization",
                  {{"Position", {{"Minimum", -10}, {"Default", 0}, {"Maximum", 10}}},
                   {"Angle", {{"Minimum", -10}, {"Default", 0}, {"Maximum", 10}}}}}});
    }
    return Json{{"PhysicsSettings", settings}}.dump();
}

// What LAppModel does to the framework each frame, with a fixed 60 fps delta.
class FrameModel : public CubismUserModel {
public:
    bool LoadSynthetic()
    {
        const std::string moc = SyntheticMoc();
        // The model is loaded first, as physics, pose, eye blink and the ids in Finish all refer
        // to its parameters.
        LoadModel(Bytes(moc), moc.size());
        const std::string physics = SyntheticPhysics();
        LoadPhysics(Bytes(physics), physics.size());
        // One pose group of two parts, so the pose keeps one of PartArmA and PartArmB shown.
        const std::string pose = R"({"Groups":[[{"Id":"PartArmA","Link":[]},{"Id":"PartArmB","Link":[]}]]})";
        LoadPose(Bytes(pose), pose.size());
        _eyeBlink.reset(CubismEyeBlink::Create());
        _eyeBlink->SetParameterIds({Id("ParamEyeLOpen"), Id("ParamEyeROpen")});
        // Returns false when LoadModel left no model.
        return Finish();
    }

    bool LoadFolder(const std::filesystem::path& folder, const char* settingName)
    {
        const std::string settingText = ReadAll(folder / settingName);
        m_setting = std::make_unique<CubismModelSettingJson>(Bytes(settingText), settingText.size());
        // Fails when the setting did not parse or names no model file; an empty file name is a C
        // string whose first byte is '\0'.
        if (!m_setting->IsValid() || *m_setting->GetModelFileName() == '\0') return false;
        const std::string moc = ReadAll(folder / m_setting->GetModelFileName());
        LoadModel(Bytes(moc), moc.size());
        // Physics and pose load only when the setting names a file for them; otherwise UpdateFrame
        // skips them.
        if (*m_setting->GetPhysicsFileName() != '\0') {
            const std::string text = ReadAll(folder / m_setting->GetPhysicsFileName());
            LoadPhysics(Bytes(text), text.size());
        }
        if (*m_setting->GetPoseFileName() != '\0') {
            const std::string text = ReadAll(folder / m_setting->GetPoseFileName());
            LoadPose(Bytes(text), text.size());
        }
        // Without blink parameters _eyeBlink stays empty and UpdateFrame skips blinking.
        if (m_setting->GetEyeBlinkParameterCount() > 0) _eyeBlink.reset(CubismEyeBlink::Create(m_setting.get()));
        csmMap<csmString, csmFloat32> layout;
        // The layout is applied only when a model matrix exists and the setting carries a layout.
        if (_modelMatrix && m_setting->GetLayoutMap(layout)) _modelMatrix->SetupFromLayout(layout);
        return Finish();
    }

    void UpdateFrame()
    {
        const float dt = 1.0f / 60.0f;
        // m_time grows by 1/60 per frame, so after the 120 warm-up frames it stands at 2.
        m_time += dt;
        // The cursor circles, so the look-at point always moves.
        _dragManager->Set(std::cos(m_time), std::sin(m_time) * 0.5f);
        _dragManager->Update(dt);
        const float dragX = _dragManager->GetX(), dragY = _dragManager->GetY();
        CubismModel* model = _model.get();
        // Restores the values saved after the last motion step, so the additive steps below start
        // from the motion result each frame instead of piling up on last frame's values.
        model->LoadParameters();
        const bool motion = _motionManager->UpdateMotion(model, dt);
        model->SaveParameters();
        // Blinking runs only on frames where no motion played.
        if (!motion && _eyeBlink) _eyeBlink->UpdateParameters(model, dt);
        _expressionManager->UpdateMotion(model, dt);
        // A drag of (1, 0) adds 30 to angle X, 10 to body angle X and 1 to eyeball X.
        model->AddParameterValue(m_angleX, dragX * 30);
        model->AddParameterValue(m_angleY, dragY * 30);
        // Angle Z takes the product: a drag of (0.5, 0.5) adds -7.5.
        model->AddParameterValue(m_angleZ, dragX * dragY * -30);
        model->AddParameterValue(m_bodyAngleX, dragX * 10);
        model->AddParameterValue(m_eyeBallX, dragX);
        model->AddParameterValue(m_eyeBallY, dragY);
        _breath->UpdateParameters(model, dt);
        if (_physics) _physics->Evaluate(model, dt);
        if (_pose) _pose->UpdateParameters(model, dt);
        // Turns the parameter values into drawable vertices and opacities, the work the reference
        // copy is compared with.
        model->Update();
    }

    int VertexCount() const
    {
        int total = 0;
        for (int d = 0; d < _model->GetDrawableCount(); ++d) total += _model->GetDrawableVertexCount(d);
        return total;
    }

private:
    // Shared by both loaders: gives up without a model, then sets breathing, a held drag
    // expression and the cached ids.
    bool Finish()
    {
        if (!_model) return false;
        _breath.reset(CubismBreath::Create());
        _breath->SetParameters({{Id("ParamAngleX"), 0, 15, 6.5345f, 0.5f},
                                {Id("ParamAngleY"), 0, 8, 3.5345f, 0.5f},
                                {Id("ParamAngleZ"), 0, 10, 5.5345f, 0.5f},
                                {Id("ParamBodyAngleX"), 0, 4, 15.5345f, 0.5f},
                                {Id("ParamBreath"), 0.5f, 0.5f, 3.2345f, 0.5f}});
        // ParamDrag held at 30 with 0.5 s fades; it is started once and never stopped, so the
        // expression manager updates it every frame.
        m_dragOn.reset(CubismExpressionMotion::CreateExpressionForParameter("ParamDrag", 30, 0.5f, 0.5f, 0));
        _expressionManager->StartMotionPriority(m_dragOn.get(), false, 3);
        m_angleX = Id("ParamAngleX");
        m_angleY = Id("ParamAngleY");
        m_angleZ = Id("ParamAngleZ");
        m_bodyAngleX = Id("ParamBodyAngleX");
        m_eyeBallX = Id("ParamEyeBallX");
        m_eyeBallY = Id("ParamEyeBallY");
        // Saves the starting values as the base that the first LoadParameters in UpdateFrame
        // restores.
        _model->SaveParameters();
        return true;
    }

    std::unique_ptr<CubismModelSettingJson> m_setting;
    std::unique_ptr<CubismExpressionMotion> m_dragOn;
    float m_time = 0;
    // Looked up once in Finish so the per-frame path needs no id look-up.
    CubismIdHandle m_angleX = nullptr, m_angleY = nullptr, m_angleZ = nullptr, m_bodyAngleX = nullptr,
                   m_eyeBallX = nullptr, m_eyeBallY = nullptr;
};

void RunUpdate(benchmark::State& state, FrameModel& model)
{
    // 120 frames, two seconds at 60 fps, so fades, breathing and physics are past their start
    // before timing begins.
    for (int warm = 0; warm < 120; ++warm) model.UpdateFrame();
    for (auto _ : state) {
        model.UpdateFrame();
        // Using the first drawable's vertices keeps the update's result observed by the benchmark.
        benchmark::DoNotOptimize(model.GetModel()->GetDrawableVertices(0));
    }
    // Counters only report the model's size, the same for every iteration.
    state.counters["drawables"] = model.GetModel()->GetDrawableCount();
    state.counters["vertices"] = model.VertexCount();
}

void BM_UpdateFrameSynthetic(benchmark::State& state)
{
    Framework framework;
    FrameModel model;
    if (!model.LoadSynthetic()) {
        state.SkipWithError("the synthetic model did not load");
        return;
    }
    RunUpdate(state, model);
}
BENCHMARK(BM_UpdateFrameSynthetic)->Unit(benchmark::kMicrosecond);

void BM_UpdateFrameCharacter(benchmark::State& state)
{
    // ZIBU_SOURCE_DIR is the source tree root given at build time, so the benchmark runs from any
    // working folder.
    const std::filesystem::path folder = std::filesystem::path(ZIBU_SOURCE_DIR) / "resources" / "kiv";
    if (!std::filesystem::exists(folder / "tavo.model3.json")) {
        state.SkipWithError("resources/kiv/tavo.model3.json is not there");
        return;
    }
    Framework framework;
    FrameModel model;
    if (!model.LoadFolder(folder, "tavo.model3.json")) {
        state.SkipWithError("the character did not load");
        return;
    }
    RunUpdate(state, model);
}
BENCHMARK(BM_UpdateFrameCharacter)->Unit(benchmark::kMicrosecond);

// Reference: copying the synthetic model's vertex positions once.
void BM_CopyVertexPositions(benchmark::State& state)
{
    // The synthetic model's 3136 vertices of two floats each: 6272 floats, 25088 bytes per copy.
    std::vector<float> source(3136 * 2, 1.0f), target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(float));
        benchmark::DoNotOptimize(target.data());
        // Makes the copied bytes count as written, so the copy cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyVertexPositions)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main; this file needs no setup beyond what each benchmark does itself.
BENCHMARK_MAIN();
