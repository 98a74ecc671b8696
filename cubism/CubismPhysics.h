// Pendulum physics from a "*.physics3.json" (the subset in FORMAT.md). Each
// setting is a chain of particles hanging from a root that its inputs move
// (sideways for "X" inputs, tilted for "Angle" inputs); gravity, wind, each
// particle's mobility, delay and acceleration drive the chain, and its outputs
// write the angles of chosen segments to parameters. Stepped at a fixed rate
// inside each Evaluate, so the motion does not depend on the frame rate.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismId.h"

namespace Csm {

class CubismModel;

class CubismPhysics : public CubismAllocated {
public:
    struct Vector2 {
        csmFloat32 X = 0.0f;
        csmFloat32 Y = 0.0f;
    };
    struct Options {
        Vector2 Gravity{0.0f, -1.0f};
        Vector2 Wind{0.0f, 0.0f};
    };

    // Reads the file; a malformed one is refused with one "[CSM][E]" line and
    // yields null.
    static CubismPhysics* Create(const csmByte* buffer, csmSizeInt size);
    static void Delete(CubismPhysics* physics);

    // Advances every chain by the delta time and writes the outputs.
    void Evaluate(CubismModel* model, csmFloat32 deltaTimeSeconds);
    // Puts every chain back at rest.
    void Reset();

    void SetOptions(const Options& options) { m_options = options; }
    const Options& GetOptions() const { return m_options; }

    csmInt32 GetSettingCount() const { return static_cast<csmInt32>(m_settings.size()); }

private:
    enum class Kind { X, Angle };
    struct Input {
        CubismIdHandle SourceId = nullptr;
        csmFloat32 Weight = 0.0f; // 0..1
        Kind Type = Kind::X;
        csmBool Reflect = false;
    };
    struct Output {
        CubismIdHandle DestinationId = nullptr;
        csmInt32 VertexIndex = 1;
        csmFloat32 Scale = 1.0f;
        csmFloat32 Weight = 1.0f; // 0..1
        csmBool Reflect = false;
    };
    struct Particle {
        Vector2 InitialPosition;
        csmFloat32 Mobility = 1.0f;
        csmFloat32 Delay = 1.0f;
        csmFloat32 Acceleration = 1.0f;
        csmFloat32 Radius = 0.0f;
        Vector2 Position;
        Vector2 LastPosition;
    };
    struct Range {
        csmFloat32 Minimum = -1.0f;
        csmFloat32 Default = 0.0f;
        csmFloat32 Maximum = 1.0f;
    };
    struct Setting {
        csmVector<Input> Inputs;
        csmVector<Output> Outputs;
        csmVector<Particle> Particles;
        Range PositionRange;
        Range AngleRange;
    };

    friend class CubismPhysicsReader;
    CubismPhysics() = default;
    void Step(CubismModel* model, Setting& setting, csmFloat32 dt);
    void WriteOutputs(CubismModel* model, const Setting& setting);

    csmVector<Setting> m_settings;
    Options m_options;
    double m_pendingSeconds = 0.0;
};

} // namespace Csm
