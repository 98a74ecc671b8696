// A 4×4 matrix in OpenGL's column-major layout, used for the 2D scale and
// translation of the view, the model and the projection. Points are column
// vectors: TransformX applies the matrix, InvertTransformX undoes its scale and
// translation. Value type; no threads of its own.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismTypes.h"

namespace Csm {

class CubismMatrix44 : public CubismAllocated {
public:
    CubismMatrix44();
    virtual ~CubismMatrix44() = default;

    // dst = a × b (b is applied to a point first). dst may alias a or b.
    static void Multiply(const csmFloat32* a, const csmFloat32* b, csmFloat32* dst);

    void LoadIdentity();
    csmFloat32* GetArray() { return m_tr; }
    const csmFloat32* GetArray() const { return m_tr; }
    void SetMatrix(const csmFloat32* tr);

    csmFloat32 GetScaleX() const { return m_tr[0]; }
    csmFloat32 GetScaleY() const { return m_tr[5]; }
    csmFloat32 GetTranslateX() const { return m_tr[12]; }
    csmFloat32 GetTranslateY() const { return m_tr[13]; }

    csmFloat32 TransformX(csmFloat32 src) const { return m_tr[0] * src + m_tr[12]; }
    csmFloat32 TransformY(csmFloat32 src) const { return m_tr[5] * src + m_tr[13]; }
    // Undo the scale and translation (the matrices here carry no rotation).
    csmFloat32 InvertTransformX(csmFloat32 src) const { return (src - m_tr[12]) / m_tr[0]; }
    csmFloat32 InvertTransformY(csmFloat32 src) const { return (src - m_tr[13]) / m_tr[5]; }

    // The "Relative" forms compose: the new step is applied to a point before
    // the existing matrix (this = this × step).
    void TranslateRelative(csmFloat32 x, csmFloat32 y);
    void ScaleRelative(csmFloat32 x, csmFloat32 y);
    // These set the translation or the scale in place.
    void Translate(csmFloat32 x, csmFloat32 y);
    void TranslateX(csmFloat32 x);
    void TranslateY(csmFloat32 y);
    void Scale(csmFloat32 x, csmFloat32 y);

    // this = this × m: m is applied to a point first, then this matrix.
    void MultiplyByMatrix(const CubismMatrix44* m);
    // The full inverse; the identity when the matrix is singular.
    CubismMatrix44 GetInvert() const;

protected:
    csmFloat32 m_tr[16];
};

} // namespace Csm
