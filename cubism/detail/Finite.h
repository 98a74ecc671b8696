// Private to the framework: arithmetic that keeps results finite. Files hold
// any finite float, so differences and products of their numbers can leave
// the float range; those are worked out in double and brought back here.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "cubism/CubismTypes.h"

namespace Csm::detail {

// A double brought into the float range: beyond it, the largest float of its
// sign. Not a number stays not a number, for the caller to refuse.
inline csmFloat32 ToFloat(double value)
{
    constexpr double largest = std::numeric_limits<csmFloat32>::max();
    if (value > largest) return std::numeric_limits<csmFloat32>::max();
    if (value < -largest) return -std::numeric_limits<csmFloat32>::max();
    return static_cast<csmFloat32>(value);
}

// Where a value lies among a keyform curve's points (at least one, sorted by
// a strictly increasing Value): the two points around it and the share t
// (0..1) of the second. At or outside the ends the end point holds, and so
// does the first point for a value that is not a number.
template <class Point>
void LocateKeyform(const csmVector<Point>& points, csmFloat32 value, std::size_t& first, std::size_t& second,
                   csmFloat32& t)
{
    t = 0.0f;
    if (points.size() < 2 || !(value > points.front().Value)) {
        first = second = 0;
        return;
    }
    if (value >= points.back().Value) {
        first = second = points.size() - 1;
        return;
    }
    // front < value < back: the search stops at the last point at the latest.
    std::size_t i = 1;
    while (points[i].Value <= value) ++i;
    first = i - 1;
    second = i;
    // Two points far apart may be more than the largest float apart.
    const double share = (static_cast<double>(value) - points[first].Value) /
                         (static_cast<double>(points[second].Value) - points[first].Value);
    t = static_cast<csmFloat32>(share);
}

} // namespace Csm::detail
