/*
 * Compiles a vertex shader and a fragment shader, links them into one program, logs each compile
 * or link failure under the owner's tag, and returns the program name either way.
 */
#include "app/GlProgram.h"

#include <GL/glew.h>

#include "base/Log.h"
#include "platform/MainThread.h"

namespace {

GLuint Compile(GLenum kind, const char* source, const char* owner)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Driver text longer than 511 characters is cut at the end of the buffer.
        char info[512] = {};
        glGetShaderInfoLog(shader, sizeof info, nullptr, info);
        Log(LogError, "[%s]Shader error: %s", owner, info);
    }
    return shader;
}

}  // namespace

unsigned int BuildGlProgram(const char* vertexSource, const char* fragmentSource, const char* owner)
{
    platform::AssertMainThread();
    GLuint vertex = Compile(GL_VERTEX_SHADER, vertexSource, owner);
    GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragmentSource, owner);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char info[512] = {};
        glGetProgramInfoLog(program, sizeof info, nullptr, info);
        Log(LogError, "[%s]Link error: %s", owner, info);
    }
    // The shaders are still attached, so GL only marks them for deletion and frees them with the
    // program; the linked program no longer needs them.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}
