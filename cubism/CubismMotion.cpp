/*
 * Reads a motion JSON file into flat arrays of curves, segments and points, evaluates the curves
 * at a motion time, and applies them to a model each frame. CubismMotionReader fills the private
 * arrays as a friend; every curve names a run of segments, and every segment names the index of
 * its first point in m_points. Neighbouring segments share an end point. DoUpdateParameters maps
 * queue time onto motion time, sets parameters and part opacities, then applies the model-level
 * eye-blink and lip-sync curves to the ids given through SetEffectIds.
 */
#include "cubism/CubismMotion.h"

#include <algorithm>
#include <cmath>

#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismModel.h"
#include "cubism/CubismMotionQueueEntry.h"
#include "cubism/detail/Finite.h"
#include "cubism/detail/Json.h"

namespace Csm {

namespace {
constexpr csmFloat32 DefaultFadeSeconds = 1.0f;

// How far (0..1) a time lies from the start to the end of a segment.
double Share(csmFloat32 time, csmFloat32 start, csmFloat32 end)
{
    const double span = static_cast<double>(end) - start;
    // A zero or negative span counts as already finished. Example: start 0, end 2, time 0.5 gives
    // 0.25, and time 3 clamps to 1.
    return span <= 0.0 ? 1.0 : std::clamp((static_cast<double>(time) - start) / span, 0.0, 1.0);
}
} // namespace

class CubismMotionReader {
public:
    static CubismMotion* Read(const detail::Json& root);
};

CubismMotion* CubismMotionReader::Read(const detail::Json& root)
{
    using detail::FormatError;
    std::unique_ptr<CubismMotion> motion(new CubismMotion());
    const detail::Json& meta = detail::RequireObject(root, "Meta");
    motion->m_duration = detail::RequireNumber(meta, "Duration");
    // Refused because DoUpdateParameters clamps time into the range 0 to the duration.
    if (motion->m_duration < 0.0f) throw FormatError("\"Duration\" is negative");
    motion->m_loop = detail::OptionalBool(meta, "Loop", false);
    motion->SetFadeInTime(detail::OptionalNumber(meta, "FadeInTime", DefaultFadeSeconds));
    motion->SetFadeOutTime(detail::OptionalNumber(meta, "FadeOutTime", DefaultFadeSeconds));

    CubismIdManager* ids = CubismFramework::GetIdManager();
    for (const detail::Json& curveJson : detail::RequireArray(root, "Curves")) {
        detail::ExpectObject(curveJson, "Curves");
        CubismMotion::Curve curve;
        csmString target = detail::RequireString(curveJson, "Target");
        if (target == "Parameter") curve.Type = CubismMotion::Target::Parameter;
        else if (target == "PartOpacity") curve.Type = CubismMotion::Target::PartOpacity;
        else if (target == "Model") curve.Type = CubismMotion::Target::Model;
        else throw FormatError("unknown curve target \"" + target + "\"");
        curve.IdText = detail::RequireString(curveJson, "Id");
        curve.Id = ids->GetId(curve.IdText);
        // The curve records where its run starts in the shared segment and point arrays, so curves
        // need no arrays of their own.
        curve.FirstSegment = static_cast<csmInt32>(motion->m_segments.size());

        const detail::Json& segments = detail::RequireArray(curveJson, "Segments");
        if (segments.size() < 2) throw FormatError("curve \"" + curve.IdText + "\" has no first point");
        auto number = [&](size_t index) { return detail::AsNumber(segments[index], "Segments"); };
        curve.FirstPoint = static_cast<csmInt32>(motion->m_points.size());
        // The first two numbers are the start point. Example: [0,0, 0, 1,5] gives points (0,0) and
        // (1,5) and one linear segment whose FirstPoint is 0.
        motion->m_points.push_back({number(0), number(1)});
        size_t at = 2;
        while (at < segments.size()) {
            const csmFloat32 typeNumber = number(at++);
            CubismMotion::Segment segment;
            // A segment starts at the last point already stored, which is the previous segment's
            // end point, so a linear segment adds one new point and a bezier segment adds three.
            segment.FirstPoint = static_cast<csmInt32>(motion->m_points.size()) - 1;
            size_t pointCount = 1;
            if (typeNumber == 0) segment.Type = CubismMotion::SegmentType::Linear;
            else if (typeNumber == 1) segment.Type = CubismMotion::SegmentType::Bezier, pointCount = 3;
            else if (typeNumber == 2) segment.Type = CubismMotion::SegmentType::Stepped;
            else if (typeNumber == 3) segment.Type = CubismMotion::SegmentType::InverseStepped;
            else throw FormatError("curve \"" + curve.IdText + "\" has an unknown segment type");
            if (at + pointCount * 2 > segments.size())
                throw FormatError("curve \"" + curve.IdText + "\" ends inside a segment");
            const csmFloat32 startTime = motion->m_points.back().Time;
            for (size_t p = 0; p < pointCount; ++p, at += 2) motion->m_points.push_back({number(at), number(at + 1)});
            // Only the segment's end point is compared with its start. Bezier control points in
            // between are not ordered.
            if (motion->m_points.back().Time < startTime)
                throw FormatError("curve \"" + curve.IdText + "\" goes back in time");
            motion->m_segments.push_back(segment);
        }
        curve.SegmentCount = static_cast<csmInt32>(motion->m_segments.size()) - curve.FirstSegment;
        motion->m_curves.push_back(std::move(curve));
    }

    if (const detail::Json* events = detail::OptionalArray(root, "UserData")) {
        for (const detail::Json& eventJson : *events) {
            detail::ExpectObject(eventJson, "UserData");
            motion->m_events.push_back(
                {detail::RequireNumber(eventJson, "Time"), detail::RequireString(eventJson, "Value")});
        }
    }
    return motion.release();
}

CubismMotion* CubismMotion::Create(const csmByte* buffer, csmSizeInt size,
                                   FinishedMotionCallback onFinishedMotionHandler)
{
    auto document = detail::ParseJson(buffer, size, "motion");
    if (!document) return nullptr;
    try {
        CubismMotion* motion = CubismMotionReader::Read(*document);
        // Read owns the motion in a unique_ptr until it returns, so a refused file leaks nothing,
        // and the handler is set only on success.
        motion->SetFinishedMotionHandler(onFinishedMotionHandler);
        return motion;
    } catch (const std::exception& error) {
        detail::LogRefused("motion", error.what());
        return nullptr;
    }
}

// A looping motion reports -1 here, while GetLoopDuration still gives its length.
csmFloat32 CubismMotion::GetDuration() const { return m_loop ? -1.0f : m_duration; }

void CubismMotion::SetEffectIds(const csmVector<CubismIdHandle>& eyeBlinkParameterIds,
                                const csmVector<CubismIdHandle>& lipSyncParameterIds)
{
    m_eyeBlinkIds = eyeBlinkParameterIds;
    m_lipSyncIds = lipSyncParameterIds;
}

csmFloat32 CubismMotion::EvaluateCurve(csmInt32 curveIndex, csmFloat32 time) const
{
    if (curveIndex < 0 || curveIndex >= GetCurveCount()) return 0.0f;
    const Curve& curve = m_curves[curveIndex];
    // A curve with only its start point holds that value at all times.
    if (curve.SegmentCount == 0) return m_points[curve.FirstPoint].Value; // a constant
    if (time <= m_points[curve.FirstPoint].Time) return m_points[curve.FirstPoint].Value;
    const Segment* found = nullptr;
    for (csmInt32 s = curve.FirstSegment; s < curve.FirstSegment + curve.SegmentCount; ++s) {
        const Segment& segment = m_segments[s];
        const csmInt32 last = segment.FirstPoint + (segment.Type == SegmentType::Bezier ? 3 : 1);
        // Segments are scanned in order, and the first one whose end time is at or after the time
        // is used. Past the last end, the curve holds its final value.
        if (time <= m_points[last].Time) {
            found = &segment;
            break;
        }
    }
    if (found == nullptr) {
        const Segment& lastSegment = m_segments[curve.FirstSegment + curve.SegmentCount - 1];
        return m_points[lastSegment.FirstPoint + (lastSegment.Type == SegmentType::Bezier ? 3 : 1)].Value;
    }
    const Point* p = &m_points[found->FirstPoint];
    switch (found->Type) {
    case SegmentType::Stepped: return p[0].Value;
    case SegmentType::InverseStepped: return p[1].Value;
    // In double: two values of the file may lie more than the largest float
    // apart, and the result, a weighted mean of them, always fits a float.
    case SegmentType::Linear: {
        // Example: points (0,0) and (2,10) at time 0.5 give t of 0.25 and a value of 2.5.
        const double t = Share(time, p[0].Time, p[1].Time);
        return detail::ToFloat(p[0].Value * (1.0 - t) + p[1].Value * t);
    }
    case SegmentType::Bezier: {
        const double t = Share(time, p[0].Time, p[3].Time);
        const double u = 1.0 - t;
        return detail::ToFloat(u * u * u * p[0].Value + 3 * u * u * t * p[1].Value + 3 * u * t * t * p[2].Value +
                               t * t * t * p[3].Value);
    }
    }
    return 0.0f;
}

void CubismMotion::DoUpdateParameters(CubismModel* model, csmFloat32 userTimeSeconds, csmFloat32 fadeWeight,
                                      CubismMotionQueueEntry* entry)
{
    csmFloat32 time = userTimeSeconds - entry->GetStartTime();
    if (time < 0.0f) time = 0.0f;
    // Example: a looping motion 2 s long, at 5 s, plays at 1 s; a non-looping one stays at 2 s.
    if (m_loop && m_duration > 0.0f) time = std::fmod(time, m_duration);
    else time = std::min(time, m_duration);

    // If no such curve exists, these defaults are not used, because the has flags gate them.
    csmFloat32 eyeBlink = 1.0f, lipSync = 0.0f;
    bool hasEyeBlink = false, hasLipSync = false;
    for (csmInt32 i = 0; i < GetCurveCount(); ++i) {
        const Curve& curve = m_curves[i];
        if (curve.Type != Target::Model) continue;
        if (curve.IdText == "EyeBlink") eyeBlink = EvaluateCurve(i, time), hasEyeBlink = true;
        else if (curve.IdText == "LipSync") lipSync = EvaluateCurve(i, time), hasLipSync = true;
    }
    // Model curves are evaluated here too, but only parameter and part-opacity curves are applied.
    // This pass runs before the effects below, so eye blink multiplies the value this motion has
    // just set.
    for (csmInt32 i = 0; i < GetCurveCount(); ++i) {
        const Curve& curve = m_curves[i];
        const csmFloat32 value = EvaluateCurve(i, time);
        if (curve.Type == Target::Parameter) {
            model->SetParameterValue(curve.Id, value, fadeWeight);
        } else if (curve.Type == Target::PartOpacity) {
            model->SetPartOpacity(curve.Id, value);
        }
    }
    if (hasEyeBlink) {
        for (CubismIdHandle id : m_eyeBlinkIds) model->MultiplyParameterValue(id, eyeBlink, fadeWeight);
    }
    if (hasLipSync) {
        for (CubismIdHandle id : m_lipSyncIds) model->AddParameterValue(id, lipSync, fadeWeight);
    }
}

const csmVector<csmString>& CubismMotion::GetFiredEvent(csmFloat32 beforeCheckTimeSeconds, csmFloat32 motionTimeSeconds)
{
    m_firedEvents.clear();
    for (const Event& event : m_events) {
        // The interval is open below and closed above, so an event exactly at the previous check
        // time is not fired again. Example: events at 1 and 2 with a check from 1 to 2 fire only
        // 2.
        if (event.Time > beforeCheckTimeSeconds && event.Time <= motionTimeSeconds)
            m_firedEvents.push_back(event.Value);
    }
    return m_firedEvents;
}

} // namespace Csm
