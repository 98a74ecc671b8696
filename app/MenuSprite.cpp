/*
 * Draws the radial menu as a single textured quad that is reused for every layer. The vertex
 * shader scales and shifts the quad and turns its texture coordinates by uniforms, so the disc,
 * the turned highlight and each shortcut icon are the same six indices drawn with different
 * uniforms and texture units. The constructor loads the six images and leaves them on units 10 to
 * 15, and Draw picks a layer's image by setting the sampler uniform instead of rebinding.
 * SelectionAt maps a pointer to a sector, and Release zeroes the GL handles so that a later Draw
 * returns early.
 */
#include "app/MenuSprite.h"

#include <GL/glew.h>

#include <cmath>

#include "app/GestureShortcuts.h"
#include "app/GlProgram.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "platform/MainThread.h"

namespace {

// The position is scaled by uScale and then shifted by uTransition, and the texture coordinate is
// multiplied by uTexRotate, so one image can be turned without new geometry.
const char* VertexShader = R"(#version 330 core
layout (location = 0) in vec2 aPos;
layout (location = 1) in vec2 aTexCoord;
uniform mat2 uScale;
uniform vec2 uTransition;
uniform mat2 uTexRotate;
out vec2 TexCoord;
void main()
{
    gl_Position = vec4(uScale * aPos + uTransition, 0.0, 1.0);
    TexCoord = uTexRotate * aTexCoord;
}
)";

const char* FragmentShader = R"(#version 330 core
in vec2 TexCoord;
uniform sampler2D texture1;
out vec4 FragColor;
void main() { FragColor = texture(texture1, TexCoord); }
)";

// Where each slot's icon sits: up, right, down, left.
constexpr float IconOffsets[4][2] = {{0.0f, 0.4f}, {0.4f, 0.0f}, {0.0f, -0.4f}, {-0.4f, 0.0f}};
constexpr float Identity[4] = {1.0f, 0.0f, 0.0f, 1.0f};
// Shrinks the quad from ±0.75 to ±0.1125, so each icon is 0.225 wide around its offset of 0.4.
constexpr float IconScale[4] = {0.15f, 0.0f, 0.0f, 0.15f};
// The highlight's texture turns, column-major, by selection 1..4: the image
// holds the left sector; the textures repeat, so the turns are about its centre.
constexpr float MaskRotations[4][4] = {{0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}, {1, 0, 0, 1}};

}  // namespace

// Index i is bound to unit FirstTextureUnit + i, and DrawShortcuts reads unit 12 + type, so the
// four type images must stay after base and mask, in type order 0..3.
const std::array<const char*, 6>& MenuSprite::ImageNames()
{
    static const std::array<const char*, 6> names = {
        "/circle-menu/base.png",        "/circle-menu/mask.png",     "/circle-menu/type-app.png",
        "/circle-menu/type-folder.png", "/circle-menu/type-web.png", "/circle-menu/type-setting.png",
    };
    return names;
}

int MenuSprite::SelectionAt(float x, float y)
{
    float r = std::sqrt(x * x + y * y);
    // The negated test also returns 0 for NaN. For example, (0.1, 0.1) has r ≈ 0.141, which is
    // under 0.16, so the result is 0.
    if (!(r >= 0.16f)) return 0;
    // Each test asks whether one coordinate strictly beats both the other and its negation. For
    // example, (0.1, 0.3) gives 1. When |x| == |y|, no test holds and the result is 0.
    if (y > 0 && y > x && y > -x) return 1;
    if (x > 0 && x > y && x > -y) return 2;
    if (x < 0 && -x > y && -x > -y) return 4;
    if (y < 0 && -y > x && -y > -x) return 3;
    return 0;
}

// Main thread only.
MenuSprite::MenuSprite()
{
    platform::AssertMainThread();
    m_program = BuildGlProgram(VertexShader, FragmentShader, "MenuSprite");

    m_scaleLocation = glGetUniformLocation(m_program, "uScale");
    m_transitionLocation = glGetUniformLocation(m_program, "uTransition");
    m_texRotateLocation = glGetUniformLocation(m_program, "uTexRotate");
    m_textureLocation = glGetUniformLocation(m_program, "texture1");

    // Four corners at ±0.75, each followed by its texture coordinate, with v running from 0 at the
    // top to 1 at the bottom.
    const float quad[] = {
        0.75f, 0.75f, 1.0f, 0.0f, 0.75f, -0.75f, 1.0f, 1.0f, -0.75f, -0.75f, 0.0f, 1.0f, -0.75f, 0.75f, 0.0f, 0.0f,
    };
    // Two triangles that share the diagonal from corner 1 to corner 3.
    const uint32_t indices[] = {0, 1, 3, 1, 2, 3};
    GLint previousArray = 0;
    GLint previousBuffer = 0;
    // Saved and put back so the model's renderer keeps its bindings; the element buffer needs no
    // restore because that binding is recorded in the menu's own vertex array.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousBuffer);
    glGenVertexArrays(1, &m_vertexArray);
    glGenBuffers(1, &m_vertexBuffer);
    glGenBuffers(1, &m_indexBuffer);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(1);
    glBindVertexArray(static_cast<GLuint>(previousArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousBuffer));

    // Every image is loaded before any unit is bound: loading binds its
    // texture on the active unit, which would empty a unit bound earlier.
    std::array<LAppTextureManager::TextureInfo*, 6> loaded{};
    for (size_t i = 0; i < loaded.size(); ++i) loaded[i] = LoadTexture(ImageNames()[i]);
    for (size_t i = 0; i < loaded.size(); ++i) {
        // A failed load puts texture 0 on that unit rather than leaving a texture bound earlier.
        m_bound[i] = loaded[i] ? loaded[i]->id : 0;
        glActiveTexture(GL_TEXTURE0 + FirstTextureUnit + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, m_bound[i]);
    }
    // The model's renderer works on the low units and expects unit 0 active.
    glActiveTexture(GL_TEXTURE0);
    Log(LogDebug, "[MenuSprite]initialized");
}

MenuSprite::~MenuSprite()
{
    Release();
}

LAppTextureManager::TextureInfo* MenuSprite::LoadTexture(const std::string& name)
{
    return m_textures.LoadPngTexture(ResourcePath("resources/" + name));
}

// Main thread only.
void MenuSprite::UpdateSelection(float x, float y)
{
    platform::AssertMainThread();
    m_selection = SelectionAt(x, y);
}

// Main thread only.
void MenuSprite::Draw()
{
    platform::AssertMainThread();
    // After Release the vertex array is 0, so a released menu returns here.
    if (!m_shown || !m_vertexArray) return;
    GLint previousProgram = 0;
    GLint previousArray = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);

    // The images are premultiplied on loading.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(m_program);
    glBindVertexArray(m_vertexArray);

    // The sampler uniform chooses the unit, and the textures stay bound from the constructor, so
    // nothing is rebound per frame.
    glUniform1i(m_textureLocation, FirstTextureUnit);
    glUniform2f(m_transitionLocation, 0.0f, 0.0f);
    glUniformMatrix2fv(m_scaleLocation, 1, GL_FALSE, Identity);
    glUniformMatrix2fv(m_texRotateLocation, 1, GL_FALSE, Identity);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);

    // Selection 4, left, uses the identity because the mask image already shows the left sector.
    if (m_selection >= 1 && m_selection <= 4) {
        glUniform1i(m_textureLocation, FirstTextureUnit + 1);
        glUniformMatrix2fv(m_texRotateLocation, 1, GL_FALSE, MaskRotations[m_selection - 1]);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    }
    // Relies on the program and vertex array bound above, so it must run before they are restored.
    DrawShortcuts();

    glBindVertexArray(static_cast<GLuint>(previousArray));
    glUseProgram(static_cast<GLuint>(previousProgram));
}

void MenuSprite::DrawShortcuts()
{
    glUniformMatrix2fv(m_scaleLocation, 1, GL_FALSE, IconScale);
    glUniformMatrix2fv(m_texRotateLocation, 1, GL_FALSE, Identity);
    for (int slot = 0; slot < 4; ++slot) {
        int type = ShortcutType(slot);
        // A type outside 0..3 leaves the slot empty; type t samples unit 12 + t.
        if (type < 0 || type > 3) continue;
        glUniform2f(m_transitionLocation, IconOffsets[slot][0], IconOffsets[slot][1]);
        glUniform1i(m_textureLocation, FirstTextureUnit + 2 + type);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    }
}

// Main thread only.
void MenuSprite::Release()
{
    m_textures.ReleaseAll();
    m_bound = {};
    if (m_vertexArray) glDeleteVertexArrays(1, &m_vertexArray);
    if (m_vertexBuffer) glDeleteBuffers(1, &m_vertexBuffer);
    if (m_indexBuffer) glDeleteBuffers(1, &m_indexBuffer);
    // Each handle is deleted only if non-zero and then zeroed, so a second Release, such as the
    // destructor's, deletes no GL object twice.
    if (m_program) glDeleteProgram(m_program);
    m_vertexArray = 0;
    m_vertexBuffer = 0;
    m_indexBuffer = 0;
    m_program = 0;
}
