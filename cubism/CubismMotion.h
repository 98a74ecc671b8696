// A motion read from a "*.motion3.json": curves over time for parameters,
// part opacities and the model's eye blink and lip sync, in the public segment
// encoding (linear, bezier, stepped, inverse stepped), with optional looping
// and user-data events. A non-looping motion ends at its duration and then
// runs its finished handler.
#pragma once

#include "cubism/ACubismMotion.h"
#include "cubism/CubismId.h"

namespace Csm {

class CubismMotion : public ACubismMotion {
public:
    // Reads a motion; a malformed file is refused with one "[CSM][E]" line and
    // yields null. The fade times of the file's Meta apply (1 s when absent).
    static CubismMotion* Create(const csmByte* buffer, csmSizeInt size,
                                FinishedMotionCallback onFinishedMotionHandler = nullptr);

    csmFloat32 GetDuration() const override;
    csmFloat32 GetLoopDuration() const override { return m_duration; }
    void IsLoop(csmBool loop) { m_loop = loop; }
    csmBool IsLoop() const { return m_loop; }

    // The parameters that the "EyeBlink" and "LipSync" curves of the model
    // drive: the eye-blink curve multiplies them, the lip-sync curve adds to them.
    void SetEffectIds(const csmVector<CubismIdHandle>& eyeBlinkParameterIds,
                      const csmVector<CubismIdHandle>& lipSyncParameterIds);

    const csmVector<csmString>& GetFiredEvent(csmFloat32 beforeCheckTimeSeconds, csmFloat32 motionTimeSeconds) override;

    void DoUpdateParameters(CubismModel* model, csmFloat32 userTimeSeconds, csmFloat32 fadeWeight,
                            CubismMotionQueueEntry* entry) override;

    // The value of a curve at a motion time; for tests and tools. -1 index: 0.
    csmFloat32 EvaluateCurve(csmInt32 curveIndex, csmFloat32 timeSeconds) const;
    csmInt32 GetCurveCount() const { return static_cast<csmInt32>(m_curves.size()); }

private:
    enum class Target { Parameter, PartOpacity, Model };
    enum class SegmentType { Linear = 0, Bezier = 1, Stepped = 2, InverseStepped = 3 };
    struct Point {
        csmFloat32 Time;
        csmFloat32 Value;
    };
    struct Segment {
        SegmentType Type;
        csmInt32 FirstPoint; // index into m_points; Bezier uses 4 points, the others 2
    };
    struct Curve {
        Target Type;
        CubismIdHandle Id;
        csmString IdText;
        csmInt32 FirstPoint;
        csmInt32 FirstSegment;
        csmInt32 SegmentCount;
    };
    struct Event {
        csmFloat32 Time;
        csmString Value;
    };

    friend class CubismMotionReader;
    CubismMotion() = default;

    csmFloat32 m_duration = 0;
    csmBool m_loop = false;
    csmVector<Curve> m_curves;
    csmVector<Segment> m_segments;
    csmVector<Point> m_points;
    csmVector<Event> m_events;
    csmVector<CubismIdHandle> m_eyeBlinkIds;
    csmVector<CubismIdHandle> m_lipSyncIds;
};

} // namespace Csm
