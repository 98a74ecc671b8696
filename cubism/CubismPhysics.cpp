/*
 * Reads the physics file into chains of particles and runs them at a fixed 60 Hz step.
 * CubismPhysicsReader validates each field and builds the settings, then Reset hangs each chain
 * along gravity. Evaluate banks the frame time, runs whole steps of Step per setting, and
 * WriteOutputs turns segment angles into parameter values. Each chain's first particle is a root
 * placed by the inputs; every other particle swings under gravity and wind and is pulled back to
 * its radius from its parent.
 */
#include "cubism/CubismPhysics.h"

#include <algorithm>
#include <cmath>

#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismModel.h"
#include "cubism/detail/Finite.h"
#include "cubism/detail/Json.h"

namespace Csm {

namespace {

// There are 60 steps per simulated second, whatever the frame rate.
constexpr csmFloat32 StepSeconds = 1.0f / 60.0f;
// Frames longer than this (a stall, a hidden window) are not caught up.
constexpr csmFloat32 MaxCatchUpSeconds = 0.2f;
// Gravity of strength 1 in the file accelerates by this many units per s²: a
// segment of radius 10 swings about once in 0.8 s.
constexpr csmFloat32 GravityUnits = 600.0f;
// Share of a particle's velocity kept per step: 0.99 at mobility 1, less for
// less mobile particles, so every chain comes to rest.
csmFloat32 VelocityKept(csmFloat32 mobility) { return 0.99f - 0.1f * (1.0f - mobility); }

double Radians(double degrees) { return degrees * M_PI / 180.0; }
double Degrees(double radians) { return radians * 180.0 / M_PI; }

// The chain is worked out in double: the file's forces, radii and ranges may
// be any float, and their products and sums leave the float range long before
// the double one. Positions are stored back as floats, saturated, so they stay
// finite however hard a chain is pulled.
struct Vec {
    double X = 0.0;
    double Y = 0.0;
};

// The direction of gravity, straight down when it has none.
Vec Down(const CubismPhysics::Vector2& gravity)
{
    // Normalizes the file's gravity: (0, -2) and (0, -0.5) both give (0, -1).
    const double length = std::hypot(static_cast<double>(gravity.X), static_cast<double>(gravity.Y));
    return length > 0.0 ? Vec{gravity.X / length, gravity.Y / length} : Vec{0.0, -1.0};
}

CubismPhysics::Vector2 Stored(const Vec& v) { return {detail::ToFloat(v.X), detail::ToFloat(v.Y)}; }

} // namespace

class CubismPhysicsReader {
public:
    // Any rule the data breaks throws FormatError, and the unique_ptr then frees the half-built
    // physics before Create logs the refusal.
    static CubismPhysics* Read(const detail::Json& root)
    {
        using detail::FormatError;
        std::unique_ptr<CubismPhysics> physics(new CubismPhysics());
        CubismIdManager* ids = CubismFramework::GetIdManager();
        // An absent object gives the fallback; a present one must hold both X and Y.
        auto vector = [](const detail::Json& object, const char* key, CubismPhysics::Vector2 fallback) {
            const detail::Json* v = detail::OptionalObject(object, key);
            if (v == nullptr) return fallback;
            return CubismPhysics::Vector2{detail::RequireNumber(*v, "X"), detail::RequireNumber(*v, "Y")};
        };
        auto range = [](const detail::Json& object, const char* key) {
            const detail::Json& r = detail::RequireObject(object, key);
            CubismPhysics::Range result{detail::RequireNumber(r, "Minimum"), detail::RequireNumber(r, "Default"),
                                        detail::RequireNumber(r, "Maximum")};
            // Default may equal either bound, so {0, 0, 0} is accepted.
            if (!(result.Minimum <= result.Default && result.Default <= result.Maximum))
                throw FormatError(std::string("\"") + key + "\" needs Minimum <= Default <= Maximum");
            return result;
        };
        auto weight = [](const detail::Json& object) {
            const csmFloat32 w = detail::RequireNumber(object, "Weight");
            if (w < 0.0f || w > 100.0f) throw FormatError("\"Weight\" is outside 0..100");
            // Stored as a share: 100 gives 1, 50 gives 0.5.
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
                // This is read with an empty fallback first; the check below then refuses a vertex
                // whose Position is absent.
                particle.InitialPosition = vector(vertexJson, "Position", {});
                if (vertexJson.find("Position") == vertexJson.end()) throw FormatError("missing \"Position\"");
                particle.Mobility = std::clamp(detail::RequireNumber(vertexJson, "Mobility"), 0.0f, 1.0f);
                particle.Delay = std::clamp(detail::RequireNumber(vertexJson, "Delay"), 0.0f, 1.0f);
                particle.Acceleration = detail::RequireNumber(vertexJson, "Acceleration");
                // The radius of vertex i is the length of its segment from vertex i - 1; Reset and
                // Step never read the first vertex's radius.
                particle.Radius = detail::RequireNumber(vertexJson, "Radius");
                if (particle.Radius < 0.0f) throw FormatError("\"Radius\" is negative");
                setting.Particles.push_back(particle);
            }
            // The first vertex is the root, so at least one more is needed to form a segment.
            if (setting.Particles.size() < 2) throw FormatError("a chain needs at least two vertices");
            for (const detail::Json& outputJson : detail::RequireArray(settingJson, "Output")) {
                detail::ExpectObject(outputJson, "Output");
                CubismPhysics::Output output;
                output.DestinationId =
                    ids->GetId(detail::RequireString(detail::RequireObject(outputJson, "Destination"), "Id"));
                output.VertexIndex = detail::RequireInteger(outputJson, "VertexIndex");
                // An output measures the segment ending at its vertex, so the index runs from 1 to
                // the last vertex: with three vertices, it is 1 or 2.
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
        // Places every chain at rest so the first Evaluate starts from a hanging chain.
        physics->Reset();
        // The caller owns the result and frees it with Delete.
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
        // Any exception from reading, FormatError included, becomes one logged refusal and a null
        // result.
        detail::LogRefused("physics", error.what());
        return nullptr;
    }
}

void CubismPhysics::Delete(CubismPhysics* physics) { delete physics; }

void CubismPhysics::Reset()
{
    // At rest every chain hangs straight down along gravity, one radius apart.
    const Vec down = Down(m_options.Gravity);
    for (Setting& setting : m_settings) {
        Vec at;
        for (size_t i = 0; i < setting.Particles.size(); ++i) {
            Particle& particle = setting.Particles[i];
            // Example: gravity straight down and radii 0, 10, 5 place the particles at y = 0, -10,
            // -15.
            if (i > 0) at = {at.X + down.X * particle.Radius, at.Y + down.Y * particle.Radius};
            particle.Position = particle.LastPosition = Stored(at);
        }
    }
    // Drops banked time so the next Evaluate does not replay steps from before the reset.
    m_pendingSeconds = 0.0f;
}

void CubismPhysics::Evaluate(CubismModel* model, csmFloat32 deltaTimeSeconds)
{
    // The negated test also turns away a NaN delta, which fails every comparison.
    if (!(deltaTimeSeconds > 0.0f)) return;
    // Banked time is capped: a 1 s stall runs only 0.2 s, which is 12 steps, instead of 60.
    m_pendingSeconds = std::min(m_pendingSeconds + deltaTimeSeconds, static_cast<double>(MaxCatchUpSeconds));
    // The tolerance keeps rounding from dropping a step when frames are whole steps.
    while (m_pendingSeconds >= StepSeconds - 1e-6) {
        for (Setting& setting : m_settings) Step(model, setting, StepSeconds);
        // The remainder carries over: two frames of 0.01 s run no step and then one, leaving about
        // 0.0033 s.
        m_pendingSeconds -= StepSeconds;
    }
    // Outputs are written on every call, even one that ran no step, so values other code wrote to
    // those parameters in between are overwritten again.
    for (const Setting& setting : m_settings) WriteOutputs(model, setting);
}

void CubismPhysics::Step(CubismModel* model, Setting& setting, csmFloat32 dt)
{
    // Inputs: the parameters, each normalized to −1..1 about its default, move
    // the root sideways or tilt it within the setting's ranges.
    double translation = 0.0, angle = 0.0;
    for (const Input& input : setting.Inputs) {
        const csmInt32 index = model->FindParameterIndex(input.SourceId);
        if (index < 0) continue;
        const double value = model->GetParameterValue(index);
        const double def = model->GetParameterDefaultValue(index);
        const double span =
            value >= def ? model->GetParameterMaximumValue(index) - def : def - model->GetParameterMinimumValue(index);
        // Normalizes against the side of the default the value lies on: range -30..30, default 0
        // and value 15 give 0.5. A range with no room on that side gives 0.
        const double normalized = span > 0.0 ? (value - def) / span : 0.0;
        const Range& range = input.Type == Kind::X ? setting.PositionRange : setting.AngleRange;
        const double above = static_cast<double>(range.Maximum) - range.Default;
        const double below = static_cast<double>(range.Default) - range.Minimum;
        // Example: 0.5 with an Angle range of -10, 0, 10 maps to 5; with weight 0.5, the input
        // adds 2.5 degrees.
        double mapped = range.Default + normalized * (normalized >= 0.0 ? above : below);
        if (input.Reflect) mapped = -mapped;
        (input.Type == Kind::X ? translation : angle) += mapped * input.Weight;
    }

    // In the root's frame, tilting the root turns gravity the other way.
    const double c = std::cos(Radians(-angle)), s = std::sin(Radians(-angle));
    const Vec gravity{m_options.Gravity.X * c - m_options.Gravity.Y * s,
                      m_options.Gravity.X * s + m_options.Gravity.Y * c};

    // The root is not simulated: each step it is set to the inputs' translation on the x axis.
    setting.Particles[0].LastPosition = setting.Particles[0].Position;
    setting.Particles[0].Position = Stored({translation, 0.0});
    for (size_t i = 1; i < setting.Particles.size(); ++i) {
        Particle& particle = setting.Particles[i];
        const Particle& parent = setting.Particles[i - 1];
        // Delay scales the step used for acceleration, so at delay 0 gravity and wind do not act
        // on the particle.
        const double t = static_cast<double>(dt) * particle.Delay;
        const double kept = VelocityKept(particle.Mobility);
        // Velocity is the last step's displacement, damped by VelocityKept: mobility 0.5 keeps
        // 0.94 of it.
        const Vec velocity{(static_cast<double>(particle.Position.X) - particle.LastPosition.X) * kept,
                           (static_cast<double>(particle.Position.Y) - particle.LastPosition.Y) * kept};
        const double accelerationX = (gravity.X * particle.Acceleration + m_options.Wind.X) * GravityUnits;
        const double accelerationY = (gravity.Y * particle.Acceleration + m_options.Wind.Y) * GravityUnits;
        // With gravity (0, -1), acceleration 1, no wind and delay 1, the pull adds -600 × (1/60)²
        // = -1/6 unit per step.
        Vec next{particle.Position.X + velocity.X + accelerationX * t * t,
                 particle.Position.Y + velocity.Y + accelerationY * t * t};
        // Keep the segment's length.
        const double dx = next.X - parent.Position.X, dy = next.Y - parent.Position.Y;
        // Uses the parent's position already updated this step, since the loop runs from the root
        // outwards.
        const double length = std::hypot(dx, dy);
        // A particle that lands exactly on its parent has no direction to be pushed along, and it
        // stays there.
        if (length > 0.0) {
            next = {parent.Position.X + dx / length * particle.Radius,
                    parent.Position.Y + dy / length * particle.Radius};
        }
        particle.LastPosition = particle.Position;
        particle.Position = Stored(next);
    }
}

void CubismPhysics::WriteOutputs(CubismModel* model, const Setting& setting)
{
    const Vec down = Down(m_options.Gravity);
    for (const Output& output : setting.Outputs) {
        // The reader checked that VertexIndex is at least 1, so the parent exists.
        const Particle& particle = setting.Particles[output.VertexIndex];
        const Particle& parent = setting.Particles[output.VertexIndex - 1];
        // The first segment is measured against gravity's direction, and each later one against
        // the segment above it.
        Vec reference = down;
        if (output.VertexIndex >= 2) {
            const Particle& grand = setting.Particles[output.VertexIndex - 2];
            reference = {static_cast<double>(parent.Position.X) - grand.Position.X,
                         static_cast<double>(parent.Position.Y) - grand.Position.Y};
        }
        const Vec direction{static_cast<double>(particle.Position.X) - parent.Position.X,
                            static_cast<double>(particle.Position.Y) - parent.Position.Y};
        // cross and dot give the signed angle from reference to direction, -180..180 degrees,
        // counterclockwise positive. Reference (0, -1) and direction (1, -1) give cross 1 and dot
        // 1, so 45 degrees before Scale. A zero reference gives atan2(0, 0) = 0.
        const double cross = reference.X * direction.Y - reference.Y * direction.X;
        const double dot = reference.X * direction.X + reference.Y * direction.Y;
        double value = Degrees(std::atan2(cross, dot)) * output.Scale;
        if (output.Reflect) value = -value;
        // A huge scale saturates, and the parameter's range then clamps it.
        model->SetParameterValue(output.DestinationId, detail::ToFloat(value), output.Weight);
    }
}

} // namespace Csm
