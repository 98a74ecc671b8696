/*
 * Draws a progress ring as a triangle strip over a precomputed annulus. The constructor uploads
 * all 722 vertices once, and each Draw only chooses how many of them to draw from the progress.
 * The colour is one uniform that switches from green to orange at full progress, with its alpha
 * faded by 5 per frame towards the target. The static helpers hold the arithmetic and touch no GL
 * state, while Draw saves and restores the state it changes.
 */
#include "app/RingSprite.h"

#include <GL/glew.h>

#include <cmath>

#include "app/GlProgram.h"
#include "platform/MainThread.h"

namespace {

const char* VertexShader = R"(#version 330 core
layout (location = 0) in vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }
)";

const char* FragmentShader = R"(#version 330 core
uniform vec4 globalColor;
out vec4 FragColor;
void main() { FragColor = globalColor; }
)";

}  // namespace

std::vector<float> RingSprite::BuildVertices(float cx, float cy, float innerRadius, float outerRadius)
{
    std::vector<float> vertices;
    // 361 steps of two vertices give 722, so reserving VertexTotal * 2 floats fits exactly.
    vertices.reserve(VertexTotal * 2);
    for (int i = 0; i <= 360; ++i) {
        // Starts at π/2, the top, and grows counter-clockwise; i == 360 repeats the first pair, so
        // a full ring closes.
        double theta = i * 2.0 * M_PI / 360.0 + M_PI / 2.0;
        float c = static_cast<float>(std::cos(theta));
        float s = static_cast<float>(std::sin(theta));
        vertices.push_back(cx + innerRadius * c);
        vertices.push_back(cy + innerRadius * s);
        vertices.push_back(cx + outerRadius * c);
        vertices.push_back(cy + outerRadius * s);
    }
    return vertices;
}

int RingSprite::VertexCount(float progress)
{
    if (!(progress > 0.0f)) return 0;
    if (progress >= 1.0f) return VertexTotal;
    // Truncates: 0.5 gives 361 vertices. Below about 0.0042, fewer than three vertices remain and
    // the strip draws nothing.
    return static_cast<int>(progress * VertexTotal);
}

std::array<float, 4> RingSprite::Colour(float progress, int alpha)
{
    // For example, an alpha of 50 gives 0.5.
    float a = static_cast<float>(alpha) / 100.0f;
    if (progress >= 1.0f) return {1.0f, 0.51f, 0.18f, a};
    return {0.47f, 0.79f, 0.18f, a};
}

int RingSprite::StepAlpha(int alpha, int target)
{
    // Starting from 0 with a target of 100, 20 calls reach the target exactly.
    if (alpha < target) alpha += 5;
    if (alpha > target) alpha -= 5;
    return alpha;
}

// Main thread only.
RingSprite::RingSprite(float cx, float cy, float innerRadius, float outerRadius)
{
    platform::AssertMainThread();
    m_program = BuildGlProgram(VertexShader, FragmentShader, "RingSprite");
    m_colourLocation = glGetUniformLocation(m_program, "globalColor");

    std::vector<float> vertices = BuildVertices(cx, cy, innerRadius, outerRadius);
    GLint previousArray = 0;
    GLint previousBuffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousBuffer);
    glGenVertexArrays(1, &m_vertexArray);
    glGenBuffers(1, &m_vertexBuffer);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(static_cast<GLuint>(previousArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousBuffer));
}

RingSprite::~RingSprite()
{
    Release();
}

// Main thread only.
void RingSprite::Draw()
{
    platform::AssertMainThread();
    // Stepped before the early returns, so the fade keeps going even in frames where nothing is
    // drawn.
    m_alpha = StepAlpha(m_alpha, m_targetAlpha);
    if (!m_vertexArray) return;
    int count = VertexCount(m_progress);
    if (count == 0 || m_alpha <= 0) return;

    GLint previousProgram = 0;
    GLint previousArray = 0;
    GLint blendSource = GL_ONE;
    GLint blendDestination = GL_ONE_MINUS_SRC_ALPHA;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSource);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDestination);

    // Straight alpha, because the uniform colour is not premultiplied.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(m_program);
    std::array<float, 4> colour = Colour(m_progress, m_alpha);
    glUniform4f(m_colourLocation, colour[0], colour[1], colour[2], colour[3]);
    glBindVertexArray(m_vertexArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, count);

    glBindVertexArray(static_cast<GLuint>(previousArray));
    glUseProgram(static_cast<GLuint>(previousProgram));
    // glBlendFunc sets the RGB and alpha factors together, so the saved RGB factors are restored
    // for both.
    glBlendFunc(static_cast<GLenum>(blendSource), static_cast<GLenum>(blendDestination));
}

// Main thread only.
void RingSprite::Release()
{
    if (m_vertexArray) glDeleteVertexArrays(1, &m_vertexArray);
    if (m_vertexBuffer) glDeleteBuffers(1, &m_vertexBuffer);
    if (m_program) glDeleteProgram(m_program);
    m_vertexArray = 0;
    m_vertexBuffer = 0;
    // Zeroed so that Draw returns early and a second Release deletes nothing twice.
    m_program = 0;
}
