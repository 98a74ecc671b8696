#include "cubism/CubismPhysics.h"

#include <algorithm>
#include <cmath>

#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismModel.h"
#include "cubism/detail/Json.h"

namespace Csm {

namespace {

constexpr csmFloat32 StepSeconds = 1.0f / 60.0f;
// Frames longer than this (a stall, a hidden window) are not caught up.
constexpr csmFloat32 MaxCatchUpSeconds = 0.2f;
// Gravity of strength 1 in the file accelerates by this many units per s²: a
// segment of radius 10 swings about once in 0.8 s.
constexpr csmFloat32 GravityUnits = 600.0f;
// Share of a particle's velocity kept per step: 0.99 at mobility 1, less for
// less mobile particles, so every chain comes to rest.
csmFloat32 VelocityKept(csmFloat32 mobility) { return 0.99f - 0.1f * (1.0f - mobility); }

csmFloat32 Radians(csmFloat32 degrees) { return degrees * static_cast<csmFloat32>(M_PI) / 180.0f; }
csmFloat32 Degrees(csmFloat32 radians) { return radians * 180.0f / static_cast<csmFloat32>(M_PI); }

} // namespace

class CubismPhysicsReader {
public:
    static CubismPhysics* Read(const detail::Json& root)
    {
        using detail::FormatError;
        std::unique_ptr<CubismPhysics> physics(new CubismPhysics());
        CubismIdManager* ids = CubismFramework::GetIdManager();
        auto vector = [](const detail::Json& object, const char* key, CubismPhysics::Vector2 fallback) {
            const detail::Json* v = detail::OptionalObject(object, key);
            if (v == nullptr) return fallback;
            return CubismPhysics::Vector2{detail::RequireNumber(*v, "X"), detail::RequireNumber(*v, "Y")};
        };
        auto range = [](const detail::Json& object, const char* key) {
            const detail::Json& r = detail::RequireObject(object, key);
            CubismPhysics::Range result{detail::RequireNumber(r, "Minimum"), detail::RequireNumber(r, "Default"),
                                        detail::RequireNumber(r, "Maximum")};
            if (!(result.Minimum <= result.Default && result.Default <= result.Maximum))
                throw FormatError(std::string("\"") + key + "\" needs Minimum <= Default <= Maximum");
            return result;
        };
        auto weight = [](const detail::Json& object) {
            const csmFloat32 w = detail::RequireNumber(object, "Weight");
            if (w < 0.0f || w > 100.0f) throw FormatError("\"Weight\" is outside 0..100");
            return w / 100.0f;
        };

        if (const detail::Json* meta = detail::OptionalObject(root, "Meta")) {
            if (const detail::Json* forces = detail::OptionalObject(*meta, "EffectiveForces")) {
                physics->m_options.Gravity = vector(*forces, "Gravity", physics->m_options.Gravity);
                physics->m_options.Wind = vector(*forces, "Wind", physics->m_options.Wind);
            }
        }
        for (const detail::Json& settingJson : detail::RequireArray(root, "PhysicsSettings")) {
            detail::ExpectObject(settingJson, "PhysicsSettings");
            CubismPhysics::Setting setting;
            for (const detail::Json& inputJson : detail::RequireArray(settingJson, "Input")) {
                detail::ExpectObject(inputJson, "Input");
                CubismPhysics::Input input;
                input.SourceId = ids->GetId(detail::RequireString(detail::RequireObject(inputJson, "Source"), "Id"));
                input.Weight = weight(inputJson);
                const csmString type = detail::RequireString(inputJson, "Type");
                if (type == "X") input.Type = CubismPhysics::Kind::X;
                else if (type == "Angle") input.Type = CubismPhysics::Kind::Angle;
                else throw FormatError("unknown input type \"" + type + "\"");
                input.Reflect = detail::OptionalBool(inputJson, "Reflect", false);
                setting.Inputs.push_back(input);
            }
            for (const detail::Json& vertexJson : detail::RequireArray(settingJson, "Vertices")) {
                detail::ExpectObject(vertexJson, "Vertices");
                CubismPhysics::Particle particle;
                particle.InitialPosition = vector(vertexJson, "Position", {});
                if (vertexJson.find("Position") == vertexJson.end()) throw FormatError("missing \"Position\"");
                particle.Mobility = std::clamp(detail::RequireNumber(vertexJson, "Mobility"), 0.0f, 1.0f);
                particle.Delay = std::clamp(detail::RequireNumber(vertexJson, "Delay"), 0.0f, 1.0f);
                particle.Acceleration = detail::RequireNumber(vertexJson, "Acceleration");
                particle.Radius = detail::RequireNumber(vertexJson, "Radius");
                if (particle.Radius < 0.0f) throw FormatError("\"Radius\" is negative");
                setting.Particles.push_back(particle);
            }
            if (setting.Particles.size() < 2) throw FormatError("a chain needs at least two vertices");
            for (const detail::Json& outputJson : detail::RequireArray(settingJson, "Output")) {
                detail::ExpectObject(outputJson, "Output");
                CubismPhysics::Output output;
                output.DestinationId =
                    ids->GetId(detail::RequireString(detail::RequireObject(outputJson, "Destination"), "Id"));
                output.VertexIndex = detail::RequireInteger(outputJson, "VertexIndex");
                if (output.VertexIndex < 1 || output.VertexIndex >= static_cast<csmInt32>(setting.Particles.size()))
                    throw FormatError("\"VertexIndex\" names no segment of the chain");
                output.Scale = detail::RequireNumber(outputJson, "Scale");
                output.Weight = weight(outputJson);
                const csmString type = detail::OptionalString(outputJson, "Type", "Angle");
                if (type != "Angle") throw FormatError("unknown output type \"" + type + "\"");
                output.Reflect = detail::OptionalBool(outputJson, "Reflect", false);
                setting.Outputs.push_back(output);
            }
            const detail::Json& normalization = detail::RequireObject(settingJson, "Normalization");
            setting.PositionRange = range(normalization, "Position");
            setting.AngleRange = range(normalization, "Angle");
            physics->m_settings.push_back(std::move(setting));
        }
        physics->Reset();
        return physics.release();
    }
};

CubismPhysics* CubismPhysics::Create(const csmByte* buffer, csmSizeInt size)
{
    auto document = detail::ParseJson(buffer, size, "physics");
    if (!document) return nullptr;
    try {
        return CubismPhysicsReader::Read(*document);
    } catch (const std::exception& error) {
        detail::LogRefused("physics", error.what());
        return nullptr;
    }
}

void CubismPhysics::Delete(CubismPhysics* physics) { delete physics; }

void CubismPhysics::Reset()
{
    // At rest every chain hangs straight down along gravity, one radius apart.
    Vector2 down = m_options.Gravity;
    const csmFloat32 length = std::sqrt(down.X * down.X + down.Y * down.Y);
    down = length > 0.0f ? Vector2{down.X / length, down.Y / length} : Vector2{0.0f, -1.0f};
    for (Setting& setting : m_settings) {
        Vector2 at{0.0f, 0.0f};
        for (size_t i = 0; i < setting.Particles.size(); ++i) {
            Particle& particle = setting.Particles[i];
            if (i > 0) at = {at.X + down.X * particle.Radius, at.Y + down.Y * particle.Radius};
            particle.Position = particle.LastPosition = at;
        }
    }
    m_pendingSeconds = 0.0f;
}

void CubismPhysics::Evaluate(CubismModel* model, csmFloat32 deltaTimeSeconds)
{
    if (!(deltaTimeSeconds > 0.0f)) return;
    m_pendingSeconds = std::min(m_pendingSeconds + deltaTimeSeconds, static_cast<double>(MaxCatchUpSeconds));
    // The tolerance keeps rounding from dropping a step when frames are whole steps.
    while (m_pendingSeconds >= StepSeconds - 1e-6) {
        for (Setting& setting : m_settings) Step(model, setting, StepSeconds);
        m_pendingSeconds -= StepSeconds;
    }
    for (const Setting& setting : m_settings) WriteOutputs(model, setting);
}

void CubismPhysics::Step(CubismModel* model, Setting& setting, csmFloat32 dt)
{
    // Inputs: the parameters, each normalized to −1..1 about its default, move
    // the root sideways or tilt it within the setting's ranges.
    csmFloat32 translation = 0.0f, angle = 0.0f;
    for (const Input& input : setting.Inputs) {
        const csmInt32 index = model->FindParameterIndex(input.SourceId);
        if (index < 0) continue;
        const csmFloat32 value = model->GetParameterValue(index);
        const csmFloat32 def = model->GetParameterDefaultValue(index);
        const csmFloat32 span = value >= def ? model->GetParameterMaximumValue(index) - def
                                             : def - model->GetParameterMinimumValue(index);
        const csmFloat32 normalized = span > 0.0f ? (value - def) / span : 0.0f;
        const Range& range = input.Type == Kind::X ? setting.PositionRange : setting.AngleRange;
        csmFloat32 mapped = range.Default + normalized * (normalized >= 0.0f ? range.Maximum - range.Default
                                                                            : range.Default - range.Minimum);
        if (input.Reflect) mapped = -mapped;
        (input.Type == Kind::X ? translation : angle) += mapped * input.Weight;
    }

    // In the root's frame, tilting the root turns gravity the other way.
    const csmFloat32 c = std::cos(Radians(-angle)), s = std::sin(Radians(-angle));
    const Vector2 gravity{m_options.Gravity.X * c - m_options.Gravity.Y * s,
                          m_options.Gravity.X * s + m_options.Gravity.Y * c};

    setting.Particles[0].LastPosition = setting.Particles[0].Position;
    setting.Particles[0].Position = {translation, 0.0f};
    for (size_t i = 1; i < setting.Particles.size(); ++i) {
        Particle& particle = setting.Particles[i];
        const Particle& parent = setting.Particles[i - 1];
        const csmFloat32 t = dt * particle.Delay;
        const csmFloat32 kept = VelocityKept(particle.Mobility);
        const Vector2 velocity{(particle.Position.X - particle.LastPosition.X) * kept,
                               (particle.Position.Y - particle.LastPosition.Y) * kept};
        const csmFloat32 accelerationX = (gravity.X * particle.Acceleration + m_options.Wind.X) * GravityUnits;
        const csmFloat32 accelerationY = (gravity.Y * particle.Acceleration + m_options.Wind.Y) * GravityUnits;
        Vector2 next{particle.Position.X + velocity.X + accelerationX * t * t,
                     particle.Position.Y + velocity.Y + accelerationY * t * t};
        // Keep the segment's length.
        const csmFloat32 dx = next.X - parent.Position.X, dy = next.Y - parent.Position.Y;
        const csmFloat32 length = std::sqrt(dx * dx + dy * dy);
        if (length > 0.0f) {
            next = {parent.Position.X + dx / length * particle.Radius, parent.Position.Y + dy / length * particle.Radius};
        }
        particle.LastPosition = particle.Position;
        particle.Position = next;
    }
}

void CubismPhysics::WriteOutputs(CubismModel* model, const Setting& setting)
{
    const csmFloat32 gravityLength =
        std::sqrt(m_options.Gravity.X * m_options.Gravity.X + m_options.Gravity.Y * m_options.Gravity.Y);
    const Vector2 down = gravityLength > 0.0f
                             ? Vector2{m_options.Gravity.X / gravityLength, m_options.Gravity.Y / gravityLength}
                             : Vector2{0.0f, -1.0f};
    for (const Output& output : setting.Outputs) {
        const Particle& particle = setting.Particles[output.VertexIndex];
        const Particle& parent = setting.Particles[output.VertexIndex - 1];
        Vector2 reference = down;
        if (output.VertexIndex >= 2) {
            const Particle& grand = setting.Particles[output.VertexIndex - 2];
            reference = {parent.Position.X - grand.Position.X, parent.Position.Y - grand.Position.Y};
        }
        const Vector2 direction{particle.Position.X - parent.Position.X, particle.Position.Y - parent.Position.Y};
        const csmFloat32 cross = reference.X * direction.Y - reference.Y * direction.X;
        const csmFloat32 dot = reference.X * direction.X + reference.Y * direction.Y;
        csmFloat32 value = Degrees(std::atan2(cross, dot)) * output.Scale;
        if (output.Reflect) value = -value;
        model->SetParameterValue(output.DestinationId, value, output.Weight);
    }
}

} // namespace Csm
