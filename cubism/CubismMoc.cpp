/*
 * Builds a CubismMoc from a JSON model description and checks each field as it reads it.
 * CubismMocReader::Read walks the parameters, then the parts, then the drawables, and records
 * name-to-index maps so later sections can refer back. Any problem throws a FormatError through
 * Fail, which Create catches, logs and turns into a null result. Keyform curves store parameter
 * indices rather than names, and a final stable sort by DrawOrder gives the render order.
 */
#include "cubism/CubismMoc.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "cubism/CubismModel.h"
#include "cubism/detail/Json.h"

namespace Csm {

using detail::Json;

class CubismMocReader {
public:
    static std::unique_ptr<CubismMoc> Read(const Json& root);

private:
    // Throwing lets a check deep in the walk abort the whole read; the moc is held by a
    // unique_ptr, so a refused read returns nothing partly built.
    static void Fail(const std::string& message) { throw detail::FormatError(message); }
    static csmVector<csmFloat32> Numbers(const Json& array, const char* what);
    static csmVector<csmFloat32> TransformOffsets(const Json& transform, const csmVector<csmFloat32>& base);
};

// Each element goes through AsNumber, which is given the field name for its error.
csmVector<csmFloat32> CubismMocReader::Numbers(const Json& array, const char* what)
{
    csmVector<csmFloat32> numbers;
    numbers.reserve(array.size());
    for (const Json& value : array) numbers.push_back(detail::AsNumber(value, what));
    return numbers;
}

// The offsets that move each base vertex to where the transform puts it:
// scale and rotate (degrees, counter-clockwise) about the pivot, then translate.
csmVector<csmFloat32> CubismMocReader::TransformOffsets(const Json& transform, const csmVector<csmFloat32>& base)
{
    // Each pair is optional: a missing key gives the fallback in both components, and a present
    // one must hold exactly two numbers.
    auto pair = [&](const char* key, csmFloat32 fallback, csmFloat32* out) {
        out[0] = out[1] = fallback;
        const Json* array = detail::OptionalArray(transform, key);
        if (array == nullptr) return;
        if (array->size() != 2) Fail(std::string("\"") + key + "\" needs two numbers");
        out[0] = detail::AsNumber((*array)[0], key);
        out[1] = detail::AsNumber((*array)[1], key);
    };
    csmFloat32 translate[2], scale[2], pivot[2];
    pair("Translate", 0.0f, translate);
    pair("Scale", 1.0f, scale);
    pair("Pivot", 0.0f, pivot);
    // Degrees to radians: a Rotate of 90 gives π/2, with cosine 0 and sine 1.
    const double radians = detail::OptionalNumber(transform, "Rotate", 0.0f) * M_PI / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    csmVector<csmFloat32> offsets(base.size());
    // For each vertex: subtract the pivot, scale each axis, rotate, then add back the pivot and
    // the translation. With base (1, 0), no pivot or translation and Rotate 90, the vertex moves
    // to (0, 1), giving offsets (-1, 1).
    for (size_t i = 0; i + 1 < base.size(); i += 2) {
        double x = (base[i] - pivot[0]) * scale[0];
        double y = (base[i + 1] - pivot[1]) * scale[1];
        double rx = x * c - y * s + pivot[0] + translate[0];
        double ry = x * s + y * c + pivot[1] + translate[1];
        // Stored as a displacement from the base, the same form as an explicit Offsets array.
        offsets[i] = static_cast<csmFloat32>(rx - base[i]);
        offsets[i + 1] = static_cast<csmFloat32>(ry - base[i + 1]);
    }
    return offsets;
}

std::unique_ptr<CubismMoc> CubismMocReader::Read(const Json& root)
{
    std::unique_ptr<CubismMoc> moc(new CubismMoc());

    const Json& version = detail::Require(root, "Version");
    // The version must be stored as an integer and equal 1.
    if (!version.is_number_integer() || version.get<long long>() != 1) Fail("\"Version\" is not 1");

    const Json& canvas = detail::RequireObject(root, "CanvasInfo");
    moc->m_canvasWidth = detail::RequireNumber(canvas, "Width");
    moc->m_canvasHeight = detail::RequireNumber(canvas, "Height");
    // Written as negations so that a NaN width or height fails as well.
    if (!(moc->m_canvasWidth > 0) || !(moc->m_canvasHeight > 0)) Fail("the canvas size is not positive");

    std::unordered_map<csmString, csmInt32> parameterIndex;
    for (const Json& entry : detail::RequireArray(root, "Parameters")) {
        detail::ExpectObject(entry, "Parameters");
        CubismMoc::Parameter parameter;
        parameter.Id = detail::RequireString(entry, "Id");
        parameter.Minimum = detail::RequireNumber(entry, "Min");
        parameter.Maximum = detail::RequireNumber(entry, "Max");
        parameter.Default = detail::RequireNumber(entry, "Default");
        // The negated form also refuses NaN bounds or defaults.
        if (!(parameter.Minimum <= parameter.Default && parameter.Default <= parameter.Maximum))
            Fail("parameter \"" + parameter.Id + "\" needs Min <= Default <= Max");
        // emplace reports an existing key, which serves as the duplicate check; the stored index
        // is the parameter's position in m_parameters.
        if (!parameterIndex.emplace(parameter.Id, static_cast<csmInt32>(moc->m_parameters.size())).second)
            Fail("parameter \"" + parameter.Id + "\" is listed twice");
        moc->m_parameters.push_back(std::move(parameter));
    }

    std::unordered_map<csmString, csmInt32> partIndex;
    if (const Json* parts = detail::OptionalArray(root, "Parts")) {
        for (const Json& entry : *parts) {
            detail::ExpectObject(entry, "Parts");
            CubismMoc::Part part;
            part.Id = detail::RequireString(entry, "Id");
            part.Opacity = detail::OptionalNumber(entry, "Opacity", 1.0f);
            if (part.Opacity < 0 || part.Opacity > 1) Fail("part \"" + part.Id + "\" has an opacity outside 0..1");
            if (!partIndex.emplace(part.Id, static_cast<csmInt32>(moc->m_parts.size())).second)
                Fail("part \"" + part.Id + "\" is listed twice");
            moc->m_parts.push_back(std::move(part));
        }
    }

    // Resolves a curve's parameter name to its index and fails for a name not listed under
    // Parameters.
    auto findParameter = [&](const Json& curve, const std::string& drawableId) {
        csmString name = detail::RequireString(curve, "Parameter");
        auto found = parameterIndex.find(name);
        if (found == parameterIndex.end())
            Fail("drawable \"" + drawableId + "\" has a keyform of unknown parameter \"" + name + "\"");
        return found->second;
    };
    // Values must strictly increase; the first point (index 0) has nothing before it, so the
    // previous value passed for it is ignored.
    auto checkSorted = [&](csmFloat32 previous, csmFloat32 value, size_t index, const std::string& drawableId) {
        if (index > 0 && !(value > previous))
            Fail("drawable \"" + drawableId + "\" has keyform points not sorted by Value");
    };

    // Used only to detect a drawable id listed twice.
    std::unordered_map<csmString, bool> drawableIds;
    for (const Json& entry : detail::RequireArray(root, "Drawables")) {
        detail::ExpectObject(entry, "Drawables");
        CubismMoc::Drawable drawable;
        drawable.Id = detail::RequireString(entry, "Id");
        const std::string& id = drawable.Id;
        if (!drawableIds.emplace(id, true).second) Fail("drawable \"" + id + "\" is listed twice");

        // A missing or empty Part leaves PartIndex as this reader found it.
        csmString part = detail::OptionalString(entry, "Part", "");
        if (!part.empty()) {
            auto found = partIndex.find(part);
            if (found == partIndex.end()) Fail("drawable \"" + id + "\" names unknown part \"" + part + "\"");
            drawable.PartIndex = found->second;
        }
        drawable.TextureIndex = detail::RequireInteger(entry, "Texture");
        if (drawable.TextureIndex < 0) Fail("drawable \"" + id + "\" has a negative texture index");
        // Drawables without a DrawOrder get 500.
        drawable.DrawOrder = detail::OptionalInteger(entry, "DrawOrder", 500);
        drawable.Opacity = detail::OptionalNumber(entry, "Opacity", 1.0f);
        csmString blend = detail::OptionalString(entry, "Blend", "Normal");
        // The JSON name "Multiply" maps to CubismBlendMode_Multiplicative; any other unlisted name
        // is refused.
        if (blend == "Normal") drawable.Blend = CubismBlendMode_Normal;
        else if (blend == "Additive") drawable.Blend = CubismBlendMode_Additive;
        else if (blend == "Multiply") drawable.Blend = CubismBlendMode_Multiplicative;
        else Fail("drawable \"" + id + "\" has unknown blend \"" + blend + "\"");

        drawable.Vertices = Numbers(detail::RequireArray(entry, "Vertices"), "Vertices");
        drawable.Uvs = Numbers(detail::RequireArray(entry, "Uvs"), "Uvs");
        // Vertices hold x, y pairs, so 6 numbers make 3 vertices.
        const size_t vertexCount = drawable.Vertices.size() / 2;
        if (drawable.Vertices.empty() || drawable.Vertices.size() % 2 != 0)
            Fail("drawable \"" + id + "\" needs an even, non-zero count of vertex numbers");
        // The limit lets every index fit the 16-bit cast below, since each index must be below
        // vertexCount.
        if (vertexCount > 65535) Fail("drawable \"" + id + "\" has more than 65535 vertices");
        if (drawable.Uvs.size() != drawable.Vertices.size())
            Fail("drawable \"" + id + "\" has a UV count other than its vertex count");
        const Json& indices = detail::RequireArray(entry, "Indices");
        // Indices come three per triangle, so a count of 6 is two triangles and 7 is refused.
        if (indices.empty() || indices.size() % 3 != 0) Fail("drawable \"" + id + "\" needs whole triangles");
        drawable.Indices.reserve(indices.size());
        for (const Json& index : indices) {
            if (!index.is_number_integer() || index.get<long long>() < 0 ||
                index.get<long long>() >= static_cast<long long>(vertexCount))
                Fail("drawable \"" + id + "\" has an index that names no vertex");
            drawable.Indices.push_back(static_cast<csmUint16>(index.get<long long>()));
        }

        if (const Json* keyforms = detail::OptionalArray(entry, "Keyforms")) {
            for (const Json& curveJson : *keyforms) {
                detail::ExpectObject(curveJson, "Keyforms");
                CubismMoc::VertexKeyformCurve curve;
                curve.ParameterIndex = findParameter(curveJson, id);
                const Json& points = detail::RequireArray(curveJson, "Points");
                if (points.empty()) Fail("drawable \"" + id + "\" has a keyform without points");
                for (const Json& pointJson : points) {
                    detail::ExpectObject(pointJson, "Points");
                    CubismMoc::VertexKeyform point;
                    point.Value = detail::RequireNumber(pointJson, "Value");
                    // Points must come in increasing Value order.
                    checkSorted(curve.Points.empty() ? 0 : curve.Points.back().Value, point.Value, curve.Points.size(),
                                id);
                    const Json* offsets = detail::OptionalArray(pointJson, "Offsets");
                    const Json* transform = detail::OptionalObject(pointJson, "Transform");
                    // A point carries at most one of Offsets and Transform; with neither, its
                    // Offsets stay empty.
                    if (offsets != nullptr && transform != nullptr)
                        Fail("drawable \"" + id + "\" has a keyform point with both Offsets and Transform");
                    if (offsets != nullptr) {
                        point.Offsets = Numbers(*offsets, "Offsets");
                        if (point.Offsets.size() != drawable.Vertices.size())
                            Fail("drawable \"" + id + "\" has keyform offsets of the wrong length");
                    } else if (transform != nullptr) {
                        // Runs after the vertex count is known to be even, so every vertex has
                        // both coordinates.
                        point.Offsets = TransformOffsets(*transform, drawable.Vertices);
                    }
                    curve.Points.push_back(std::move(point));
                }
                drawable.Keyforms.push_back(std::move(curve));
            }
        }
        if (const Json* keyforms = detail::OptionalArray(entry, "OpacityKeyforms")) {
            for (const Json& curveJson : *keyforms) {
                detail::ExpectObject(curveJson, "OpacityKeyforms");
                CubismMoc::OpacityKeyformCurve curve;
                curve.ParameterIndex = findParameter(curveJson, id);
                const Json& points = detail::RequireArray(curveJson, "Points");
                if (points.empty()) Fail("drawable \"" + id + "\" has an opacity keyform without points");
                for (const Json& pointJson : points) {
                    detail::ExpectObject(pointJson, "Points");
                    CubismMoc::OpacityKeyform point;
                    point.Value = detail::RequireNumber(pointJson, "Value");
                    point.Opacity = detail::RequireNumber(pointJson, "Opacity");
                    checkSorted(curve.Points.empty() ? 0 : curve.Points.back().Value, point.Value, curve.Points.size(),
                                id);
                    curve.Points.push_back(point);
                }
                drawable.OpacityKeyforms.push_back(std::move(curve));
            }
        }
        moc->m_drawables.push_back(std::move(drawable));
    }

    // The render order lists drawable indices, and the stable sort keeps file order among equal
    // DrawOrder values: draw orders 500, 100, 500 give the order 1, 0, 2.
    moc->m_renderOrder.resize(moc->m_drawables.size());
    std::iota(moc->m_renderOrder.begin(), moc->m_renderOrder.end(), 0);
    std::stable_sort(moc->m_renderOrder.begin(), moc->m_renderOrder.end(), [&](csmInt32 a, csmInt32 b) {
        return moc->m_drawables[a].DrawOrder < moc->m_drawables[b].DrawOrder;
    });
    return moc;
}

std::unique_ptr<CubismMoc> CubismMoc::Create(const csmByte* buffer, csmSizeInt size)
{
    // A document that does not parse yields null before any reading.
    auto document = detail::ParseJson(buffer, size, "moc");
    if (!document) return nullptr;
    try {
        // The reader's exceptions stop here, so a refused moc reaches the caller only as null.
        return CubismMocReader::Read(*document);
    } catch (const std::exception& error) {
        detail::LogRefused("moc", error.what());
        return nullptr;
    }
}

// The new model is given a pointer to this moc.
std::unique_ptr<CubismModel> CubismMoc::CreateModel() const { return std::make_unique<CubismModel>(this); }

} // namespace Csm
