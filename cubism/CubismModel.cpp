/*
 * Holds one model instance's mutable state over a shared read-only moc. Parameters, parts and
 * drawables each live in parallel vectors (ids, values or state), with a hash map from id handle
 * to vector position. Setters funnel into WriteParameter or SetPartOpacity, which keep every
 * stored value finite. Update then walks the drawables and recomputes vertices and opacity only
 * where a parameter or part opacity they read has changed since the last recompute. The drawable
 * getters read that cached state and the moc's fixed mesh data.
 */
#include "cubism/CubismModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/detail/Finite.h"

namespace Csm {

CubismModel::CubismModel(const CubismMoc* moc) : m_moc(moc)
{
    // Each kind fills its id vector, index map and value vector in the same loop, so a map entry
    // always points at the matching value; if two moc entries share an id, emplace keeps the first
    // index.
    CubismIdManager* ids = CubismFramework::GetIdManager();
    for (const CubismMoc::Parameter& parameter : moc->GetParameters()) {
        CubismIdHandle id = ids->GetId(parameter.Id);
        m_parameterIndex.emplace(id, static_cast<csmInt32>(m_parameterIds.size()));
        m_parameterIds.push_back(id);
        m_parameterValues.push_back(parameter.Default);
    }
    // Copying now means a LoadParameters before any SaveParameters restores the moc defaults.
    m_savedParameterValues = m_parameterValues;
    for (const CubismMoc::Part& part : moc->GetParts()) {
        CubismIdHandle id = ids->GetId(part.Id);
        m_partIndex.emplace(id, static_cast<csmInt32>(m_partIds.size()));
        m_partIds.push_back(id);
        m_partOpacities.push_back(part.Opacity);
    }
    for (const CubismMoc::Drawable& drawable : moc->GetDrawables()) {
        CubismIdHandle id = ids->GetId(drawable.Id);
        m_drawableIndex.emplace(id, static_cast<csmInt32>(m_drawableIds.size()));
        m_drawableIds.push_back(id);
        DrawableState state;
        state.Vertices = drawable.Vertices;
        // One slot per vertex curve, then one per opacity curve, then a last slot for the parent
        // part's opacity; UpdateDrawable relies on this layout.
        state.InputValues.resize(drawable.Keyforms.size() + drawable.OpacityKeyforms.size() + 1);
        m_drawables.push_back(std::move(state));
    }
}

CubismModel::~CubismModel() = default;

csmFloat32 CubismModel::GetCanvasWidth() const { return m_moc->GetCanvasWidth(); }
csmFloat32 CubismModel::GetCanvasHeight() const { return m_moc->GetCanvasHeight(); }

// ---- parameters ----

csmInt32 CubismModel::GetParameterCount() const { return static_cast<csmInt32>(m_moc->GetParameters().size()); }

CubismIdHandle CubismModel::GetParameterId(csmUint32 parameterIndex) const
{
    return parameterIndex < m_parameterIds.size() ? m_parameterIds[parameterIndex] : nullptr;
}

csmInt32 CubismModel::FindParameterIndex(CubismIdHandle parameterId) const
{
    auto found = m_parameterIndex.find(parameterId);
    // The range check rejects the ids that GetParameterIndex appended, so only moc parameters are
    // found here.
    if (found == m_parameterIndex.end() || found->second >= GetParameterCount()) return -1;
    return found->second;
}

csmInt32 CubismModel::GetParameterIndex(CubismIdHandle parameterId)
{
    if (parameterId == nullptr) return -1;
    auto found = m_parameterIndex.find(parameterId);
    if (found != m_parameterIndex.end()) return found->second;
    // Kept aside so that reads return what was written, though nothing draws it.
    csmInt32 index = static_cast<csmInt32>(m_parameterIds.size());
    m_parameterIndex.emplace(parameterId, index);
    m_parameterIds.push_back(parameterId);
    m_parameterValues.push_back(0.0f);
    return index;
}

csmFloat32 CubismModel::GetParameterMinimumValue(csmUint32 parameterIndex) const
{
    return parameterIndex < m_moc->GetParameters().size() ? m_moc->GetParameters()[parameterIndex].Minimum : 0.0f;
}

csmFloat32 CubismModel::GetParameterMaximumValue(csmUint32 parameterIndex) const
{
    return parameterIndex < m_moc->GetParameters().size() ? m_moc->GetParameters()[parameterIndex].Maximum : 0.0f;
}

csmFloat32 CubismModel::GetParameterDefaultValue(csmUint32 parameterIndex) const
{
    return parameterIndex < m_moc->GetParameters().size() ? m_moc->GetParameters()[parameterIndex].Default : 0.0f;
}

void CubismModel::WriteParameter(csmInt32 parameterIndex, double value)
{
    // Indices of appended ids pass this check, since m_parameterValues grows with them.
    if (parameterIndex < 0 || static_cast<size_t>(parameterIndex) >= m_parameterValues.size()) return;
    // A value that is not a number would reach every keyform and the physics
    // of the frames after it: the parameter keeps what it had.
    if (!std::isfinite(value)) return;
    if (parameterIndex < GetParameterCount()) {
        const CubismMoc::Parameter& parameter = m_moc->GetParameters()[parameterIndex];
        // Computed in double and clamped before narrowing; for a range of -30..30, a value of 45
        // is stored as 30.
        value = std::clamp(value, static_cast<double>(parameter.Minimum), static_cast<double>(parameter.Maximum));
    } else if (std::fabs(value) > std::numeric_limits<csmFloat32>::max()) {
        // For example, 1e39 is finite as a double but exceeds the float maximum, so it is dropped
        // rather than turned into infinity.
        return; // no range to clamp to, and no float holds it
    }
    m_parameterValues[parameterIndex] = static_cast<csmFloat32>(value);
}

csmFloat32 CubismModel::GetParameterValue(CubismIdHandle parameterId)
{
    return GetParameterValue(GetParameterIndex(parameterId));
}

csmFloat32 CubismModel::GetParameterValue(csmInt32 parameterIndex) const
{
    if (parameterIndex < 0 || static_cast<size_t>(parameterIndex) >= m_parameterValues.size()) return 0.0f;
    return m_parameterValues[parameterIndex];
}

void CubismModel::SetParameterValue(CubismIdHandle parameterId, csmFloat32 value, csmFloat32 weight)
{
    SetParameterValue(GetParameterIndex(parameterId), value, weight);
}

void CubismModel::SetParameterValue(csmInt32 parameterIndex, csmFloat32 value, csmFloat32 weight)
{
    const double current = GetParameterValue(parameterIndex);
    // Blended in double; current 10, value 20, weight 0.25 gives 10 × 0.75 + 20 × 0.25 = 12.5.
    // Weight exactly 1 writes the value as given.
    WriteParameter(parameterIndex,
                   weight == 1.0f ? value : current * (1.0 - weight) + static_cast<double>(value) * weight);
}

void CubismModel::AddParameterValue(CubismIdHandle parameterId, csmFloat32 value, csmFloat32 weight)
{
    AddParameterValue(GetParameterIndex(parameterId), value, weight);
}

void CubismModel::AddParameterValue(csmInt32 parameterIndex, csmFloat32 value, csmFloat32 weight)
{
    const double current = GetParameterValue(parameterIndex);
    // Current 5, value 2, weight 0.5 gives 6, then clamped by WriteParameter.
    WriteParameter(parameterIndex, current + static_cast<double>(value) * weight);
}

void CubismModel::MultiplyParameterValue(CubismIdHandle parameterId, csmFloat32 value, csmFloat32 weight)
{
    MultiplyParameterValue(GetParameterIndex(parameterId), value, weight);
}

void CubismModel::MultiplyParameterValue(csmInt32 parameterIndex, csmFloat32 value, csmFloat32 weight)
{
    const double current = GetParameterValue(parameterIndex);
    // Weight scales how far the factor is from 1: current 10, value 0.5, weight 0.5 gives 10 ×
    // 0.75 = 7.5; weight 0 leaves the value unchanged.
    WriteParameter(parameterIndex, current * (1.0 + (static_cast<double>(value) - 1.0) * weight));
}

void CubismModel::SaveParameters() { m_savedParameterValues = m_parameterValues; }

void CubismModel::LoadParameters()
{
    // Ids first written after the save keep their value.
    size_t count = std::min(m_savedParameterValues.size(), m_parameterValues.size());
    // With 3 values saved and 5 now present, only the first 3 are restored.
    std::copy_n(m_savedParameterValues.begin(), count, m_parameterValues.begin());
}

csmFloat32 CubismModel::GetSavedParameterValue(CubismIdHandle parameterId)
{
    const csmInt32 index = GetParameterIndex(parameterId);
    if (index >= 0 && static_cast<size_t>(index) < m_savedParameterValues.size()) return m_savedParameterValues[index];
    // An id first seen here gets a new index past the saved copy, so the current value (0 for a
    // fresh id) is returned.
    return GetParameterValue(index);
}

// ---- parts ----

csmInt32 CubismModel::GetPartCount() const { return static_cast<csmInt32>(m_moc->GetParts().size()); }

CubismIdHandle CubismModel::GetPartId(csmUint32 partIndex) const
{
    return partIndex < m_partIds.size() ? m_partIds[partIndex] : nullptr;
}

csmInt32 CubismModel::GetPartIndex(CubismIdHandle partId)
{
    if (partId == nullptr) return -1;
    auto found = m_partIndex.find(partId);
    if (found != m_partIndex.end()) return found->second;
    csmInt32 index = static_cast<csmInt32>(m_partIds.size());
    m_partIndex.emplace(partId, index);
    m_partIds.push_back(partId);
    // Appended parts start fully opaque; drawables take their parent part index from the moc, so
    // these never affect drawing.
    m_partOpacities.push_back(1.0f);
    return index;
}

csmFloat32 CubismModel::GetPartOpacity(CubismIdHandle partId) { return GetPartOpacity(GetPartIndex(partId)); }

csmFloat32 CubismModel::GetPartOpacity(csmInt32 partIndex) const
{
    if (partIndex < 0 || static_cast<size_t>(partIndex) >= m_partOpacities.size()) return 0.0f;
    return m_partOpacities[partIndex];
}

void CubismModel::SetPartOpacity(CubismIdHandle partId, csmFloat32 opacity)
{
    SetPartOpacity(GetPartIndex(partId), opacity);
}

void CubismModel::SetPartOpacity(csmInt32 partIndex, csmFloat32 opacity)
{
    if (partIndex < 0 || static_cast<size_t>(partIndex) >= m_partOpacities.size()) return;
    if (!std::isfinite(opacity)) return; // keeps what it had, like a parameter
    // Clamped so that drawable opacity, which multiplies by this, stays within 0..1.
    m_partOpacities[partIndex] = std::clamp(opacity, 0.0f, 1.0f);
}

// ---- update ----

void CubismModel::Update()
{
    // InputValues start at 0, so without this flag a drawable whose parameters are all 0 would
    // never be computed the first time.
    const bool first = !m_updated;
    for (size_t i = 0; i < m_drawables.size(); ++i) UpdateDrawable(static_cast<csmInt32>(i), m_drawables[i], first);
    m_updated = true;
}

void CubismModel::UpdateDrawable(csmInt32 drawableIndex, DrawableState& state, csmBool first)
{
    const CubismMoc::Drawable& drawable = m_moc->GetDrawables()[drawableIndex];
    const size_t vertexCurves = drawable.Keyforms.size();
    const size_t opacityCurves = drawable.OpacityKeyforms.size();

    // Recompute only what the changed inputs affect.
    bool verticesDirty = first;
    for (size_t c = 0; c < vertexCurves; ++c) {
        // A change is detected by exact float comparison against the value seen at the last
        // recompute.
        csmFloat32 value = m_parameterValues[drawable.Keyforms[c].ParameterIndex];
        if (value != state.InputValues[c]) {
            state.InputValues[c] = value;
            verticesDirty = true;
        }
    }
    bool opacityDirty = first;
    for (size_t c = 0; c < opacityCurves; ++c) {
        csmFloat32 value = m_parameterValues[drawable.OpacityKeyforms[c].ParameterIndex];
        if (value != state.InputValues[vertexCurves + c]) {
            state.InputValues[vertexCurves + c] = value;
            opacityDirty = true;
        }
    }
    // A drawable without a part (index -1) behaves as if its part were fully opaque.
    csmFloat32 partOpacity = drawable.PartIndex >= 0 ? m_partOpacities[drawable.PartIndex] : 1.0f;
    if (partOpacity != state.InputValues.back()) {
        state.InputValues.back() = partOpacity;
        opacityDirty = true;
    }

    // Reset on every call, so a frame with no changed inputs reports false.
    state.VerticesChanged = verticesDirty;
    if (verticesDirty) {
        csmFloat32* out = state.Vertices.data();
        const csmFloat32* base = drawable.Vertices.data();
        const size_t n = drawable.Vertices.size();
        // Starts again from the moc's base mesh each time, so offsets never accumulate across
        // updates.
        std::copy_n(base, n, out);
        for (const CubismMoc::VertexKeyformCurve& curve : drawable.Keyforms) {
            size_t a, b;
            csmFloat32 t;
            detail::LocateKeyform(curve.Points, m_parameterValues[curve.ParameterIndex], a, b, t);
            const csmVector<csmFloat32>& offsetsA = curve.Points[a].Offsets;
            const csmVector<csmFloat32>& offsetsB = curve.Points[b].Offsets;
            // Each curve adds a blend of its two points' offsets: with t = 0.25, offsets 4 and 8
            // add 4 × 0.75 + 8 × 0.25 = 5 to that coordinate. Curves add independently of one
            // another.
            const csmFloat32 wa = 1.0f - t, wb = t;
            // Empty Offsets means no change at that point, and a zero weight adds nothing, so both
            // are skipped.
            if (!offsetsA.empty() && wa != 0.0f) {
                const csmFloat32* o = offsetsA.data();
                for (size_t k = 0; k < n; ++k) out[k] += o[k] * wa;
            }
            if (!offsetsB.empty() && wb != 0.0f) {
                const csmFloat32* o = offsetsB.data();
                for (size_t k = 0; k < n; ++k) out[k] += o[k] * wb;
            }
        }
    }

    if (opacityDirty) {
        // Base opacity times part opacity, then times each curve's interpolated opacity.
        csmFloat32 opacity = drawable.Opacity * partOpacity;
        for (const CubismMoc::OpacityKeyformCurve& curve : drawable.OpacityKeyforms) {
            size_t a, b;
            csmFloat32 t;
            detail::LocateKeyform(curve.Points, m_parameterValues[curve.ParameterIndex], a, b, t);
            opacity *= curve.Points[a].Opacity * (1.0f - t) + curve.Points[b].Opacity * t;
        }
        // Far-apart factors from the file may multiply past the float range
        // and then meet a 0.
        opacity = opacity > 0.0f ? std::min(opacity, 1.0f) : 0.0f;
        // Inputs may change while the product stays the same, in which case this reports no
        // change.
        state.OpacityChanged = first || opacity != state.Opacity;
        state.Opacity = opacity;
    } else {
        state.OpacityChanged = false;
    }
}

// ---- drawables ----

csmInt32 CubismModel::GetDrawableCount() const { return static_cast<csmInt32>(m_drawables.size()); }

CubismIdHandle CubismModel::GetDrawableId(csmInt32 drawableIndex) const
{
    return drawableIndex >= 0 && drawableIndex < GetDrawableCount() ? m_drawableIds[drawableIndex] : nullptr;
}

csmInt32 CubismModel::GetDrawableIndex(CubismIdHandle drawableId) const
{
    auto found = m_drawableIndex.find(drawableId);
    return found == m_drawableIndex.end() ? -1 : found->second;
}

// Index-only getters from here on expect i in 0..GetDrawableCount()-1.
csmInt32 CubismModel::GetDrawableTextureIndex(csmInt32 i) const { return m_moc->GetDrawables()[i].TextureIndex; }
csmInt32 CubismModel::GetDrawableDrawOrder(csmInt32 i) const { return m_moc->GetDrawables()[i].DrawOrder; }
const csmVector<csmInt32>& CubismModel::GetDrawableRenderOrder() const { return m_moc->GetRenderOrder(); }
CubismBlendMode CubismModel::GetDrawableBlendMode(csmInt32 i) const { return m_moc->GetDrawables()[i].Blend; }
csmInt32 CubismModel::GetDrawableParentPartIndex(csmInt32 i) const { return m_moc->GetDrawables()[i].PartIndex; }
csmFloat32 CubismModel::GetDrawableOpacity(csmInt32 i) const { return m_drawables[i].Opacity; }
// Opacity is kept at 0 or above, so only exactly 0 counts as hidden.
csmBool CubismModel::GetDrawableDynamicFlagIsVisible(csmInt32 i) const { return m_drawables[i].Opacity > 0.0f; }

csmBool CubismModel::GetDrawableDynamicFlagVertexPositionsDidChange(csmInt32 i) const
{
    return m_drawables[i].VerticesChanged;
}

csmBool CubismModel::GetDrawableDynamicFlagOpacityDidChange(csmInt32 i) const { return m_drawables[i].OpacityChanged; }

csmInt32 CubismModel::GetDrawableVertexCount(csmInt32 i) const
{
    // Vertices holds x, y pairs: 8 floats make 4 vertices.
    return static_cast<csmInt32>(m_moc->GetDrawables()[i].Vertices.size() / 2);
}

// The computed positions from the last Update, whereas UVs and indices below come straight from
// the moc and never change.
const csmFloat32* CubismModel::GetDrawableVertices(csmInt32 i) const { return m_drawables[i].Vertices.data(); }
const csmFloat32* CubismModel::GetDrawableVertexUvs(csmInt32 i) const { return m_moc->GetDrawables()[i].Uvs.data(); }

csmInt32 CubismModel::GetDrawableVertexIndexCount(csmInt32 i) const
{
    return static_cast<csmInt32>(m_moc->GetDrawables()[i].Indices.size());
}

const csmUint16* CubismModel::GetDrawableVertexIndices(csmInt32 i) const
{
    return m_moc->GetDrawables()[i].Indices.data();
}

} // namespace Csm
