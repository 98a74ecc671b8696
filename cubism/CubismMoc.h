// The moc: the immutable description of a model read from our JSON moc format
// (see FORMAT.md): parameters, parts and drawables with their meshes and
// keyforms. Transform keyforms are turned into vertex offsets when read, so a
// model update only interpolates and sums offsets. Read once; shared read-only
// by the CubismModel made from it (any thread may read it).
#pragma once

#include <memory>

#include "cubism/CubismAllocated.h"
#include "cubism/CubismTypes.h"

namespace Csm {

class CubismModel;

enum CubismBlendMode : csmInt32 {
    CubismBlendMode_Normal = 0,
    CubismBlendMode_Additive = 1,
    CubismBlendMode_Multiplicative = 2,
};

class CubismMoc : public CubismAllocated {
public:
    struct Parameter {
        csmString Id;
        csmFloat32 Minimum = 0;
        csmFloat32 Maximum = 0;
        csmFloat32 Default = 0;
    };
    struct Part {
        csmString Id;
        csmFloat32 Opacity = 1;
    };
    // One point of a vertex keyform: empty Offsets means no change at Value.
    struct VertexKeyform {
        csmFloat32 Value = 0;
        csmVector<csmFloat32> Offsets;
    };
    struct VertexKeyformCurve {
        csmInt32 ParameterIndex = 0;
        csmVector<VertexKeyform> Points; // sorted by Value
    };
    struct OpacityKeyform {
        csmFloat32 Value = 0;
        csmFloat32 Opacity = 1;
    };
    struct OpacityKeyformCurve {
        csmInt32 ParameterIndex = 0;
        csmVector<OpacityKeyform> Points; // sorted by Value
    };
    struct Drawable {
        csmString Id;
        csmInt32 PartIndex = -1;
        csmInt32 TextureIndex = 0;
        csmInt32 DrawOrder = 500;
        csmFloat32 Opacity = 1;
        CubismBlendMode Blend = CubismBlendMode_Normal;
        csmVector<csmFloat32> Vertices; // x, y pairs
        csmVector<csmFloat32> Uvs;      // u, v pairs, v = 0 at the top of the texture
        csmVector<csmUint16> Indices;   // triangles
        csmVector<VertexKeyformCurve> Keyforms;
        csmVector<OpacityKeyformCurve> OpacityKeyforms;
    };

    // Reads a moc; a malformed one is refused with one "[CSM][E]" line and
    // yields null.
    static std::unique_ptr<CubismMoc> Create(const csmByte* buffer, csmSizeInt size);

    // A new model in its default state, owned by the caller.
    std::unique_ptr<CubismModel> CreateModel() const;

    csmFloat32 GetCanvasWidth() const { return m_canvasWidth; }
    csmFloat32 GetCanvasHeight() const { return m_canvasHeight; }
    const csmVector<Parameter>& GetParameters() const { return m_parameters; }
    const csmVector<Part>& GetParts() const { return m_parts; }
    const csmVector<Drawable>& GetDrawables() const { return m_drawables; }
    // Drawable indices sorted by draw order (ties in file order).
    const csmVector<csmInt32>& GetRenderOrder() const { return m_renderOrder; }

private:
    friend class CubismMocReader;
    CubismMoc() = default;

    csmFloat32 m_canvasWidth = 2;
    csmFloat32 m_canvasHeight = 2;
    csmVector<Parameter> m_parameters;
    csmVector<Part> m_parts;
    csmVector<Drawable> m_drawables;
    csmVector<csmInt32> m_renderOrder;
};

} // namespace Csm
