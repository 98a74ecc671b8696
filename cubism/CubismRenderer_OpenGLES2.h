// The OpenGL renderer (GLSL 1.20 shaders, vertex buffers; a compatibility
// context with GLEW initialized). Mesh data (UVs, indices in draw order) goes
// to the GPU once, at the first draw; each later draw uploads only the vertex
// positions and opacities that the last model update changed, and draws runs
// of drawables that share a texture and blend mode in one call. Blending is
// for premultiplied alpha (Normal, Additive, Multiplicative).
// Not done: clipping masks (our moc format has none), culling.
// Main thread, with the GL context of the draws current, also for deletion.
#pragma once

#include "cubism/CubismRenderer.h"

namespace Csm {
namespace Rendering {

class CubismRenderer_OpenGLES2 : public CubismRenderer {
public:
    // What the last draw did; for tests and benchmarks.
    struct DrawStats {
        csmInt32 DrawCalls = 0;
        csmInt32 BufferUploads = 0;
        csmSizeInt UploadedBytes = 0;
    };

    CubismRenderer_OpenGLES2();
    // Deletes the GL objects it made; textures stay the caller's.
    ~CubismRenderer_OpenGLES2() override;

    void Initialize(CubismModel* model, csmInt32 maskBufferCount = 1) override;

    // The GL texture for the model's texture index (textures stay the caller's).
    void BindTexture(csmUint32 modelTextureNo, csmUint32 glTextureNo);
    const csmMap<csmInt32, csmUint32>& GetBindedTextures() const { return m_textures; }

    // Records the current GL viewport, and nothing else.
    void SaveProfile() override;
    // Does nothing: the caller's frame sets the state it needs.
    void RestoreProfile() override;
    // x, y, width, height as of the last SaveProfile (zeros before).
    const csmInt32* GetRecordedViewport() const { return m_lastViewport; }

    const DrawStats& GetLastDrawStats() const { return m_stats; }

protected:
    void DoDrawModel() override;

private:
    struct Batch {
        csmUint32 FirstIndex;
        csmUint32 IndexCount;
        csmInt32 TextureIndex;
        csmInt32 Blend;
    };

    bool CreateGpuObjects();
    void DeleteGpuObjects();
    void UploadChangedVertices();

    csmMap<csmInt32, csmUint32> m_textures;
    csmInt32 m_lastViewport[4] = {0, 0, 0, 0};
    DrawStats m_stats;

    bool m_gpuReady = false;
    bool m_gpuFailed = false;
    csmUint32 m_program = 0;
    csmUint32 m_vertexArray = 0;
    csmUint32 m_positionBuffer = 0;
    csmUint32 m_uvBuffer = 0;
    csmUint32 m_opacityBuffer = 0;
    csmUint32 m_indexBuffer = 0;
    csmInt32 m_positionLocation = -1;
    csmInt32 m_uvLocation = -1;
    csmInt32 m_opacityLocation = -1;
    csmInt32 m_mvpLocation = -1;
    csmInt32 m_textureLocation = -1;
    csmInt32 m_colorLocation = -1;
    csmInt32 m_premultiplyLocation = -1;

    // Per drawable: its first vertex in the shared buffers and its index range.
    csmVector<csmUint32> m_firstVertex;
    csmVector<csmUint32> m_firstIndex; // by drawable, into the index buffer in render order
    csmVector<csmFloat32> m_opacityScratch;
    csmVector<Batch> m_batches;
};

} // namespace Rendering
} // namespace Csm
