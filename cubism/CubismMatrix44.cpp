/*
 * Implements the column-major matrix. Element (row, column) sits at index column × 4 + row, so
 * indices 12 and 13 hold the x and y translation and 0 and 5 the scale. The relative steps build a
 * small matrix and compose it through Multiply, while the absolute setters write those elements
 * directly. GetInvert computes a general inverse, apart from the scale-and-translation shortcuts.
 */
#include "cubism/CubismMatrix44.h"

#include <cmath>
#include <cstring>

namespace Csm {

namespace {
constexpr csmFloat32 Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

CubismMatrix44::CubismMatrix44() { LoadIdentity(); }

void CubismMatrix44::Multiply(const csmFloat32* a, const csmFloat32* b, csmFloat32* dst)
{
    // The product goes to a local array and is copied out at the end, which is what lets dst alias
    // a or b, as TranslateRelative, ScaleRelative and MultiplyByMatrix do.
    csmFloat32 result[16];
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            csmFloat32 sum = 0;
            // Row of a times column of b, both in column-major indexing.
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
            result[column * 4 + row] = sum;
        }
    }
    std::memcpy(dst, result, sizeof result);
}

void CubismMatrix44::LoadIdentity() { std::memcpy(m_tr, Identity, sizeof m_tr); }
void CubismMatrix44::SetMatrix(const csmFloat32* tr) { std::memcpy(m_tr, tr, sizeof m_tr); }

void CubismMatrix44::TranslateRelative(csmFloat32 x, csmFloat32 y)
{
    csmFloat32 step[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    // The step is applied first, so its translation passes through the current scale: with scale
    // 2, TranslateRelative(3, 0) adds 6 to the x translation.
    Multiply(m_tr, step, m_tr);
}

void CubismMatrix44::ScaleRelative(csmFloat32 x, csmFloat32 y)
{
    csmFloat32 step[16] = {x, 0, 0, 0, 0, y, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Multiplies the first column by x and the second by y and leaves the translation alone: scale
    // 2 with translation 4 becomes scale 6 with translation 4 after ScaleRelative(3, 1).
    Multiply(m_tr, step, m_tr);
}

// Overwrites the translation whatever the current scale.
void CubismMatrix44::Translate(csmFloat32 x, csmFloat32 y)
{
    m_tr[12] = x;
    m_tr[13] = y;
}

void CubismMatrix44::TranslateX(csmFloat32 x) { m_tr[12] = x; }
void CubismMatrix44::TranslateY(csmFloat32 y) { m_tr[13] = y; }

// Writes only the two diagonal entries and leaves the other terms of the first two columns as they
// are.
void CubismMatrix44::Scale(csmFloat32 x, csmFloat32 y)
{
    m_tr[0] = x;
    m_tr[5] = y;
}

void CubismMatrix44::MultiplyByMatrix(const CubismMatrix44* m) { Multiply(m_tr, m->GetArray(), m_tr); }

CubismMatrix44 CubismMatrix44::GetInvert() const
{
    // Cofactor expansion of the general 4×4 inverse.
    const csmFloat32* m = m_tr;
    csmFloat32 inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];
    // Determinant by expansion along m[0] to m[3], reusing the cofactors already in inv[0],
    // inv[4], inv[8] and inv[12].
    csmFloat32 det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    CubismMatrix44 result;
    // Below this threshold the matrix counts as singular, and the default-constructed identity is
    // returned.
    if (std::fabs(det) < 1e-12f) return result;
    // Example: scale 2 with x translation 4 inverts to scale 0.5 with translation -2.
    for (csmFloat32& v : inv) v /= det;
    result.SetMatrix(inv);
    return result;
}

} // namespace Csm
