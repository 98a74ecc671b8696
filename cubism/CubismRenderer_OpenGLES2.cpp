/*
 * Draws a model with OpenGL through one GLSL 1.20 program and four buffers: positions, UVs, one
 * opacity per vertex, and 32-bit indices. The first DoDrawModel builds all of them in
 * CreateGpuObjects. Later draws upload only the positions and opacities the model flags as
 * changed, through UploadChangedVertices. Both rely on the m_firstVertex and m_firstIndex layout
 * fixed at build time. Each draw groups visible drawables in render order into batches that share
 * texture and blend mode and have adjacent index ranges, then issues one glDrawElements per batch.
 * Initialize drops the GL objects and clears the failure flag, so the next draw rebuilds for the
 * new model.
 */
#include "cubism/CubismRenderer_OpenGLES2.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>

#include "cubism/CubismDebug.h"
#include "cubism/CubismModel.h"

namespace Csm::Rendering {

namespace {

// GLSL 1.20: runs on a compatibility context (Mesa llvmpipe included).
constexpr const char* VertexShaderSource = R"(#version 120
attribute vec2 a_position;
attribute vec2 a_uv;
attribute float a_opacity;
uniform mat4 u_mvp;
varying vec2 v_uv;
varying float v_opacity;
void main()
{
    gl_Position = u_mvp * vec4(a_position, 0.0, 1.0);
    v_uv = a_uv;
    v_opacity = a_opacity;
}
)";

// Output is premultiplied: colour and alpha both scaled by the opacity.
constexpr const char* FragmentShaderSource = R"(#version 120
uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_premultiply;
varying vec2 v_uv;
varying float v_opacity;
void main()
{
    vec4 texel = texture2D(u_texture, v_uv);
    texel.rgb *= mix(1.0, texel.a, u_premultiply);
    gl_FragColor = vec4(texel.rgb * u_color.rgb, texel.a) * (v_opacity * u_color.a);
}
)";

// Returns the shader name, or 0 when compilation fails; in that case the failed shader is deleted
// and its info log is written to the error log.
GLuint CompileShader(GLenum type, const char* source)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[512] = {};
        // Passing one less than the buffer size keeps the zeroed last byte, so the log is always
        // terminated.
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        CubismLogError("The renderer's shader does not compile: %s", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The factors assume the fragment shader's premultiplied output. Additive adds colour and leaves
// destination alpha as it is. Multiplicative gives src·dst + dst·(1−srcA) for colour and also
// keeps destination alpha. Normal, and any other value, is premultiplied "over" for both colour
// and alpha. Example: src (0.5,0,0,0.5) over dst (0,0,1,1) gives colour (0.5,0,0.5) and alpha
// 0.5+1·0.5 = 1.
void SetBlend(csmInt32 blend)
{
    switch (blend) {
    case CubismBlendMode_Additive: glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE); break;
    case CubismBlendMode_Multiplicative:
        glBlendFuncSeparate(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
        break;
    default: glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
    }
}

// With no vertex array support m_vertexArray stays 0; draws still work, because DoDrawModel sets
// every attribute pointer and the index buffer on each call.
bool HasVertexArrays() { return glGenVertexArrays != nullptr && (GLEW_VERSION_3_0 || GLEW_ARB_vertex_array_object); }

} // namespace

CubismRenderer_OpenGLES2::CubismRenderer_OpenGLES2() = default;

CubismRenderer_OpenGLES2::~CubismRenderer_OpenGLES2() { DeleteGpuObjects(); }

void CubismRenderer_OpenGLES2::Initialize(CubismModel* model, csmInt32 maskBufferCount)
{
    // Deleting first means the next draw builds buffers sized for the new model's drawables
    // instead of reusing the old layout. The GL context must be current if objects exist.
    DeleteGpuObjects();
    m_gpuFailed = false;
    CubismRenderer::Initialize(model, maskBufferCount);
}

void CubismRenderer_OpenGLES2::BindTexture(csmUint32 modelTextureNo, csmUint32 glTextureNo)
{
    // A second call for the same model index replaces the name. A name of 0 makes DoDrawModel skip
    // every drawable using that index.
    m_textures[static_cast<csmInt32>(modelTextureNo)] = glTextureNo;
}

// Only the viewport is read; no other GL state is recorded.
void CubismRenderer_OpenGLES2::SaveProfile()
{
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (int i = 0; i < 4; ++i) m_lastViewport[i] = viewport[i];
}

void CubismRenderer_OpenGLES2::RestoreProfile() {}

bool CubismRenderer_OpenGLES2::CreateGpuObjects()
{
    // These checks run before any GL call, so a context without the entry points fails here with
    // one log line instead of calling through null pointers.
    if (glCreateShader == nullptr || glGenBuffers == nullptr || glBlendFuncSeparate == nullptr) {
        CubismLogError("The renderer needs OpenGL 2.1 entry points (GLEW not initialized?).");
        return false;
    }
    GLuint vertexShader = CompileShader(GL_VERTEX_SHADER, VertexShaderSource);
    GLuint fragmentShader = CompileShader(GL_FRAGMENT_SHADER, FragmentShaderSource);
    // If only one shader compiled, it is deleted here so it does not outlive the failed build.
    if (vertexShader == 0 || fragmentShader == 0) {
        if (vertexShader != 0) glDeleteShader(vertexShader);
        if (fragmentShader != 0) glDeleteShader(fragmentShader);
        return false;
    }
    m_program = glCreateProgram();
    glAttachShader(m_program, vertexShader);
    glAttachShader(m_program, fragmentShader);
    glLinkProgram(m_program);
    // Attached shaders are only flagged for deletion, so they are freed together with the program
    // later.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    GLint linked = GL_FALSE;
    glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        CubismLogError("The renderer's shader program does not link.");
        glDeleteProgram(m_program);
        m_program = 0;
        return false;
    }
    // Locations are queried once here, so DoDrawModel needs no name lookups per draw.
    m_positionLocation = glGetAttribLocation(m_program, "a_position");
    m_uvLocation = glGetAttribLocation(m_program, "a_uv");
    m_opacityLocation = glGetAttribLocation(m_program, "a_opacity");
    m_mvpLocation = glGetUniformLocation(m_program, "u_mvp");
    m_textureLocation = glGetUniformLocation(m_program, "u_texture");
    m_colorLocation = glGetUniformLocation(m_program, "u_color");
    m_premultiplyLocation = glGetUniformLocation(m_program, "u_premultiply");

    // Lay every drawable's mesh out once: vertices in drawable order, indices
    // in draw order so that neighbours in draw order can share a draw call.
    CubismModel* model = m_model;
    // m_firstVertex holds running sums of vertex counts. Example: counts 4, 6, 3 give offsets 0,
    // 4, 10 and a total of 13, so positions and UVs hold 26 floats each.
    const csmInt32 drawableCount = model->GetDrawableCount();
    m_firstVertex.assign(drawableCount, 0);
    m_firstIndex.assign(drawableCount, 0);
    csmUint32 vertexTotal = 0;
    for (csmInt32 d = 0; d < drawableCount; ++d) {
        m_firstVertex[d] = vertexTotal;
        vertexTotal += static_cast<csmUint32>(model->GetDrawableVertexCount(d));
    }
    csmVector<csmFloat32> positions(vertexTotal * 2), uvs(vertexTotal * 2);
    // Opacity is repeated once per vertex as an attribute, so one draw call can cover drawables
    // with different opacities.
    m_opacityScratch.assign(vertexTotal, 0.0f);
    for (csmInt32 d = 0; d < drawableCount; ++d) {
        const csmInt32 count = model->GetDrawableVertexCount(d);
        std::copy_n(model->GetDrawableVertices(d), count * 2, positions.begin() + m_firstVertex[d] * 2);
        std::copy_n(model->GetDrawableVertexUvs(d), count * 2, uvs.begin() + m_firstVertex[d] * 2);
        std::fill_n(m_opacityScratch.begin() + m_firstVertex[d], count, model->GetDrawableOpacity(d));
    }
    csmVector<csmUint32> indices;
    // Indices are appended in render order, each shifted by its drawable's first vertex so that
    // 16-bit local indices become indices into the shared buffers. Example: drawable 2 with first
    // vertex 10, drawn first, with local indices 0,1,2, becomes 10,11,12 and gets m_firstIndex[2]
    // = 0. Neighbours in render order therefore get adjacent ranges.
    for (csmInt32 d : model->GetDrawableRenderOrder()) {
        m_firstIndex[d] = static_cast<csmUint32>(indices.size());
        const csmUint16* source = model->GetDrawableVertexIndices(d);
        for (csmInt32 i = 0; i < model->GetDrawableVertexIndexCount(d); ++i)
            indices.push_back(m_firstVertex[d] + source[i]);
    }

    // The vertex array is bound before the index buffer, so the element buffer binding is recorded
    // in it.
    if (HasVertexArrays()) glGenVertexArrays(1, &m_vertexArray);
    GLuint buffers[4];
    glGenBuffers(4, buffers);
    m_positionBuffer = buffers[0];
    m_uvBuffer = buffers[1];
    m_opacityBuffer = buffers[2];
    m_indexBuffer = buffers[3];
    if (m_vertexArray != 0) glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_positionBuffer);
    // Positions are dynamic because UploadChangedVertices rewrites them; UVs and indices are
    // written only here.
    glBufferData(GL_ARRAY_BUFFER, positions.size() * sizeof(csmFloat32), positions.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, m_uvBuffer);
    glBufferData(GL_ARRAY_BUFFER, uvs.size() * sizeof(csmFloat32), uvs.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, m_opacityBuffer);
    glBufferData(GL_ARRAY_BUFFER, m_opacityScratch.size() * sizeof(csmFloat32), m_opacityScratch.data(),
                 GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, indices.size() * sizeof(csmUint32), indices.data(), GL_STATIC_DRAW);
    return true;
}

void CubismRenderer_OpenGLES2::DeleteGpuObjects()
{
    // Returns at once unless a build succeeded. The names are zeroed afterwards, so a later call
    // or the destructor deletes nothing twice.
    if (!m_gpuReady) return;
    GLuint buffers[4] = {m_positionBuffer, m_uvBuffer, m_opacityBuffer, m_indexBuffer};
    glDeleteBuffers(4, buffers);
    if (m_vertexArray != 0) glDeleteVertexArrays(1, &m_vertexArray);
    if (m_program != 0) glDeleteProgram(m_program);
    m_positionBuffer = m_uvBuffer = m_opacityBuffer = m_indexBuffer = 0;
    m_vertexArray = 0;
    m_program = 0;
    m_gpuReady = false;
}

// Uses the model's dynamic flags from its last update and writes into the layout fixed by
// CreateGpuObjects. Each upload is counted in m_stats.
void CubismRenderer_OpenGLES2::UploadChangedVertices()
{
    CubismModel* model = m_model;
    const csmInt32 drawableCount = model->GetDrawableCount();
    csmSizeInt changedVertices = 0, totalVertices = m_opacityScratch.size();
    bool opacityChanged = false;
    for (csmInt32 d = 0; d < drawableCount; ++d) {
        if (model->GetDrawableDynamicFlagVertexPositionsDidChange(d))
            changedVertices += model->GetDrawableVertexCount(d);
        if (model->GetDrawableDynamicFlagOpacityDidChange(d)) opacityChanged = true;
    }

    glBindBuffer(GL_ARRAY_BUFFER, m_positionBuffer);
    // One full upload is used when more than half of all vertices changed. Example: with 1000
    // vertices, 600 changed gives 1200 > 1000, so one upload of 8000 bytes is made; with 400
    // changed, each changed drawable is uploaded on its own.
    if (changedVertices * 2 > totalVertices) {
        // Most of the mesh moved: one upload of everything is cheaper than many.
        static thread_local csmVector<csmFloat32> all;
        all.resize(totalVertices * 2);
        for (csmInt32 d = 0; d < drawableCount; ++d)
            std::copy_n(model->GetDrawableVertices(d), model->GetDrawableVertexCount(d) * 2,
                        all.begin() + m_firstVertex[d] * 2);
        glBufferSubData(GL_ARRAY_BUFFER, 0, all.size() * sizeof(csmFloat32), all.data());
        ++m_stats.BufferUploads;
        m_stats.UploadedBytes += all.size() * sizeof(csmFloat32);
    } else if (changedVertices > 0) {
        for (csmInt32 d = 0; d < drawableCount; ++d) {
            if (!model->GetDrawableDynamicFlagVertexPositionsDidChange(d)) continue;
            const csmSizeInt bytes = model->GetDrawableVertexCount(d) * 2 * sizeof(csmFloat32);
            glBufferSubData(GL_ARRAY_BUFFER, m_firstVertex[d] * 2 * sizeof(csmFloat32), bytes,
                            model->GetDrawableVertices(d));
            ++m_stats.BufferUploads;
            m_stats.UploadedBytes += bytes;
        }
    }

    // Because each drawable's opacity is repeated per vertex, any single change refreshes the
    // whole array, in one upload.
    if (opacityChanged) {
        for (csmInt32 d = 0; d < drawableCount; ++d) {
            std::fill_n(m_opacityScratch.begin() + m_firstVertex[d], model->GetDrawableVertexCount(d),
                        model->GetDrawableOpacity(d));
        }
        glBindBuffer(GL_ARRAY_BUFFER, m_opacityBuffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, m_opacityScratch.size() * sizeof(csmFloat32), m_opacityScratch.data());
        ++m_stats.BufferUploads;
        m_stats.UploadedBytes += m_opacityScratch.size() * sizeof(csmFloat32);
    }
}

void CubismRenderer_OpenGLES2::DoDrawModel()
{
    // Stats are reset first, so an early return reports zero draws and uploads.
    m_stats = DrawStats{};
    // After a failed build nothing is drawn until Initialize clears the flag.
    if (m_gpuFailed) return;
    if (!m_gpuReady) {
        if (!CreateGpuObjects()) {
            m_gpuFailed = true; // logged once; the model then stays undrawn
            DeleteGpuObjects();
            return;
        }
        m_gpuReady = true;
    } else {
        // On the first draw CreateGpuObjects has just uploaded everything, so incremental uploads
        // run only on later draws.
        if (m_vertexArray != 0) glBindVertexArray(m_vertexArray);
        UploadChangedVertices();
    }
    CubismModel* model = m_model;

    // Runs of visible drawables that share texture and blend, in draw order.
    m_batches.clear();
    for (csmInt32 d : model->GetDrawableRenderOrder()) {
        // Drawables with zero opacity add no batch and no draw call.
        if (model->GetDrawableOpacity(d) <= 0.0f) continue;
        auto texture = m_textures.find(model->GetDrawableTextureIndex(d));
        // A texture that is missing would draw opaque black: skip it.
        if (texture == m_textures.end() || texture->second == 0) continue;
        const csmInt32 blend = model->GetDrawableBlendMode(d);
        const csmUint32 count = static_cast<csmUint32>(model->GetDrawableVertexIndexCount(d));
        // Batches merge only when texture and blend match and the index range follows on directly.
        // Example: batch {0,30} followed by a drawable at m_firstIndex 30 with 12 indices becomes
        // {0,42}. If the render order differs from the one used to build the index buffer, ranges
        // are not adjacent and each drawable gets its own batch.
        if (!m_batches.empty()) {
            Batch& last = m_batches.back();
            if (last.TextureIndex == model->GetDrawableTextureIndex(d) && last.Blend == blend &&
                last.FirstIndex + last.IndexCount == m_firstIndex[d]) {
                last.IndexCount += count;
                continue;
            }
        }
        // This starts a new batch whenever texture, blend or adjacency breaks the run.
        m_batches.push_back({m_firstIndex[d], count, model->GetDrawableTextureIndex(d), blend});
    }

    // Every state this draw needs is set here; nothing is restored afterwards.
    if (m_vertexArray != 0) glBindVertexArray(m_vertexArray);
    // Program, attribute pointers and index buffer are set on every draw, so the result does not
    // depend on GL state left by earlier calls.
    glUseProgram(m_program);
    glBindBuffer(GL_ARRAY_BUFFER, m_positionBuffer);
    glEnableVertexAttribArray(m_positionLocation);
    glVertexAttribPointer(m_positionLocation, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, m_uvBuffer);
    glEnableVertexAttribArray(m_uvLocation);
    glVertexAttribPointer(m_uvLocation, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, m_opacityBuffer);
    glEnableVertexAttribArray(m_opacityLocation);
    glVertexAttribPointer(m_opacityLocation, 1, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);

    glUniformMatrix4fv(m_mvpLocation, 1, GL_FALSE, m_mvpMatrix.GetArray());
    glUniform4fv(m_colorLocation, 1, m_modelColor);
    // The value is 1 when textures are not premultiplied, so the shader multiplies rgb by texel
    // alpha. Example: (1,0.5,0,0.5) becomes (0.5,0.25,0,0.5). The value is 0 when textures are
    // already premultiplied.
    glUniform1f(m_premultiplyLocation, m_premultipliedAlpha ? 0.0f : 1.0f);
    // The sampler reads unit 0, and unit 0 is made active, so each glBindTexture below feeds the
    // shader.
    glUniform1i(m_textureLocation, 0);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // The −1 values force a bind for the first batch; after that, texture and blend change only
    // when a batch differs from the one before.
    csmInt32 boundTexture = -1, boundBlend = -1;
    for (const Batch& batch : m_batches) {
        if (batch.TextureIndex != boundTexture) {
            glBindTexture(GL_TEXTURE_2D, m_textures[batch.TextureIndex]);
            boundTexture = batch.TextureIndex;
        }
        if (batch.Blend != boundBlend) {
            SetBlend(batch.Blend);
            boundBlend = batch.Blend;
        }
        // The offset is in bytes into the bound index buffer: FirstIndex × 4 for 32-bit indices.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(batch.IndexCount), GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(static_cast<uintptr_t>(batch.FirstIndex) * sizeof(csmUint32)));
        ++m_stats.DrawCalls;
    }
}

} // namespace Csm::Rendering
