// The reference for the start-up benchmark: a bare GLFW + GLEW process that
// opens the pet's window (same hints, size and placement) and draws one
// textured quad, then exits. It reports like the benchmark's child: "main"
// and "frame" lines with CLOCK_MONOTONIC seconds on descriptor 3.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Writes one "key value" line per call on descriptor 3; std::to_string gives six decimals, which
// is enough for microseconds.
void Report(const std::string& key, double value)
{
    std::string line = key + " " + std::to_string(value) + "\n";
    if (write(3, line.data(), line.size()) < 0) {
    }
}

GLuint Compile(GLenum type, const char* source)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

}  // namespace

int main()
{
    // Taken before GLFW starts, so the time up to main is measured apart from the time spent
    // creating the window.
    Report("main", Now());
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 16);
    glfwWindowHint(GLFW_SAMPLES, 4);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    // The window is created hidden, so removing the decoration and moving it to 400,400 both
    // happen before it first appears.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(512, 512, "Zibu", nullptr, nullptr);
    if (!window) return 1;
    glfwSetWindowAttrib(window, GLFW_DECORATED, GLFW_FALSE);
    glfwSetWindowPos(window, 400, 400);
    glfwShowWindow(window);
    glfwMakeContextCurrent(window);
    // With a swap interval of 1, the first swap may wait for the display's refresh, and the frame
    // time includes that wait.
    glfwSwapInterval(1);
    if (glewInit() != GLEW_OK) return 1;

    const char* vs = "#version 120\nattribute vec2 p; varying vec2 uv;\n"
                     "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";
    const char* fs = "#version 120\nuniform sampler2D t; varying vec2 uv;\n"
                     "void main() { gl_FragColor = texture2D(t, uv); }\n";
    GLuint program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, vs));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, fs));
    // Binding takes effect only at link time, so attribute 0 is bound before glLinkProgram.
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);

    std::vector<unsigned char> pixels(64 * 64 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minification filter needs mipmaps, and none are made; without this line the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    // A triangle strip from -0.5 to 0.5 on both axes, covering the middle 256 by 256 of the 512 by
    // 512 window.
    const float quad[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glfwSwapBuffers(window);
    // Taken after the swap returns, so the frame time covers the first present.
    Report("frame", Now());

    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
