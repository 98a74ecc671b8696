// Private to the framework: the sine ease of every fade, 0 at t ≤ 0, 1 at t ≥ 1.
#pragma once

#include <cmath>

namespace Csm::detail {

inline float EaseSine(float t)
{
    if (t <= 0.0f) return 0.0f;
    if (t >= 1.0f) return 1.0f;
    return 0.5f - 0.5f * std::cos(t * static_cast<float>(M_PI));
}

} // namespace Csm::detail
