// A model instance: the current parameter values, part opacities and the
// drawables' vertices and opacities computed from them by Update. Values
// written to a parameter are clamped to its range; a write whose result is
// not finite (from any input: motions, expressions, physics, the look) leaves
// the parameter as it was, so every value stays finite. Ids the moc does not
// have may still be written and read (kept aside, unclamped), but draw nothing.
// Not locked: one thread at a time (the caller serializes).
#pragma once

#include <unordered_map>

#include "cubism/CubismAllocated.h"
#include "cubism/CubismId.h"
#include "cubism/CubismMoc.h"

namespace Csm {

class CubismModel : public CubismAllocated {
public:
    explicit CubismModel(const CubismMoc* moc);
    ~CubismModel();

    const CubismMoc* GetMoc() const { return m_moc; }
    csmFloat32 GetCanvasWidth() const;
    csmFloat32 GetCanvasHeight() const;

    // Recomputes the drawables (vertices, opacities) from the parameters and
    // part opacities. Only drawables whose inputs changed are recomputed.
    void Update();

    // Parameters. An index at or above GetParameterCount() names an id the moc
    // lacks (see GetParameterIndex).
    csmInt32 GetParameterCount() const;
    CubismIdHandle GetParameterId(csmUint32 parameterIndex) const;
    // The index of the parameter; for an id the moc lacks, a new index at or
    // above GetParameterCount() whose value is kept but drives nothing.
    csmInt32 GetParameterIndex(CubismIdHandle parameterId);
    // Index of the parameter in the moc, or -1.
    csmInt32 FindParameterIndex(CubismIdHandle parameterId) const;
    csmFloat32 GetParameterMinimumValue(csmUint32 parameterIndex) const;
    csmFloat32 GetParameterMaximumValue(csmUint32 parameterIndex) const;
    csmFloat32 GetParameterDefaultValue(csmUint32 parameterIndex) const;

    csmFloat32 GetParameterValue(CubismIdHandle parameterId);
    csmFloat32 GetParameterValue(csmInt32 parameterIndex) const;
    // value × weight + current × (1 − weight).
    void SetParameterValue(CubismIdHandle parameterId, csmFloat32 value, csmFloat32 weight = 1.0f);
    void SetParameterValue(csmInt32 parameterIndex, csmFloat32 value, csmFloat32 weight = 1.0f);
    // current + value × weight.
    void AddParameterValue(CubismIdHandle parameterId, csmFloat32 value, csmFloat32 weight = 1.0f);
    void AddParameterValue(csmInt32 parameterIndex, csmFloat32 value, csmFloat32 weight = 1.0f);
    // current × (1 + (value − 1) × weight).
    void MultiplyParameterValue(CubismIdHandle parameterId, csmFloat32 value, csmFloat32 weight = 1.0f);
    void MultiplyParameterValue(csmInt32 parameterIndex, csmFloat32 value, csmFloat32 weight = 1.0f);

    // SaveParameters keeps a copy of every parameter value; LoadParameters
    // brings that copy back (the defaults before the first save).
    void SaveParameters();
    void LoadParameters();
    // The value the last SaveParameters kept (what the next LoadParameters
    // brings back), without what was set after it; the current value for an
    // id first written after that save.
    csmFloat32 GetSavedParameterValue(CubismIdHandle parameterId);

    // Parts. An index at or above GetPartCount() names an id the moc lacks.
    csmInt32 GetPartCount() const;
    CubismIdHandle GetPartId(csmUint32 partIndex) const;
    csmInt32 GetPartIndex(CubismIdHandle partId);
    csmFloat32 GetPartOpacity(CubismIdHandle partId);
    csmFloat32 GetPartOpacity(csmInt32 partIndex) const;
    // Clamped to 0..1; an opacity that is not finite changes nothing.
    void SetPartOpacity(CubismIdHandle partId, csmFloat32 opacity);
    void SetPartOpacity(csmInt32 partIndex, csmFloat32 opacity);

    // Drawables, as of the last Update.
    csmInt32 GetDrawableCount() const;
    CubismIdHandle GetDrawableId(csmInt32 drawableIndex) const;
    // -1 when the moc has no such drawable.
    csmInt32 GetDrawableIndex(CubismIdHandle drawableId) const;
    csmInt32 GetDrawableTextureIndex(csmInt32 drawableIndex) const;
    csmInt32 GetDrawableDrawOrder(csmInt32 drawableIndex) const;
    // Drawable indices sorted by draw order, lowest first.
    const csmVector<csmInt32>& GetDrawableRenderOrder() const;
    CubismBlendMode GetDrawableBlendMode(csmInt32 drawableIndex) const;
    csmInt32 GetDrawableParentPartIndex(csmInt32 drawableIndex) const;
    csmFloat32 GetDrawableOpacity(csmInt32 drawableIndex) const;
    // Opacity above 0.
    csmBool GetDrawableDynamicFlagIsVisible(csmInt32 drawableIndex) const;
    // True when the last Update changed the drawable's vertices (or it was the
    // first Update).
    csmBool GetDrawableDynamicFlagVertexPositionsDidChange(csmInt32 drawableIndex) const;
    // True when the last Update changed the drawable's opacity.
    csmBool GetDrawableDynamicFlagOpacityDidChange(csmInt32 drawableIndex) const;
    csmInt32 GetDrawableVertexCount(csmInt32 drawableIndex) const;
    // x, y pairs in model space.
    const csmFloat32* GetDrawableVertices(csmInt32 drawableIndex) const;
    const csmFloat32* GetDrawableVertexUvs(csmInt32 drawableIndex) const;
    csmInt32 GetDrawableVertexIndexCount(csmInt32 drawableIndex) const;
    const csmUint16* GetDrawableVertexIndices(csmInt32 drawableIndex) const;

private:
    struct DrawableState {
        csmVector<csmFloat32> Vertices;
        csmVector<csmFloat32> InputValues; // parameter values seen at the last recompute
        csmFloat32 Opacity = 1;
        csmBool VerticesChanged = true;
        csmBool OpacityChanged = true;
    };

    // Stores the value clamped to the parameter's range; a value that is not
    // finite leaves the parameter as it was.
    void WriteParameter(csmInt32 parameterIndex, double value);
    void UpdateDrawable(csmInt32 drawableIndex, DrawableState& state, csmBool first);

    const CubismMoc* m_moc;
    csmVector<CubismIdHandle> m_parameterIds;
    csmVector<csmFloat32> m_parameterValues; // moc parameters, then the ones it lacks
    csmVector<csmFloat32> m_savedParameterValues;
    csmVector<CubismIdHandle> m_partIds;
    csmVector<csmFloat32> m_partOpacities; // moc parts, then the ones it lacks
    csmVector<CubismIdHandle> m_drawableIds;
    csmVector<DrawableState> m_drawables;
    std::unordered_map<CubismIdHandle, csmInt32> m_parameterIndex;
    std::unordered_map<CubismIdHandle, csmInt32> m_partIndex;
    std::unordered_map<CubismIdHandle, csmInt32> m_drawableIndex;
    csmBool m_updated = false;
};

} // namespace Csm
