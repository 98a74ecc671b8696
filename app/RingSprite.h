// The task-progress ring over the pet: a green ring filled counter-clockwise
// from the top (orange once the task is done), fading in while the cursor
// moves over the pet. Main thread only, with the pet window's GL context
// current; built on OpenGL 3.3 through GLEW.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class RingSprite {
public:
    // Centre and radii in clip space (-1..1 across the window, y upwards).
    RingSprite(float cx, float cy, float innerRadius, float outerRadius);
    ~RingSprite();
    RingSprite(const RingSprite&) = delete;
    RingSprite& operator=(const RingSprite&) = delete;

    // One frame: the alpha steps towards its target, then the ring is drawn
    // up to the progress. Leaves the program, vertex array and blend function
    // as it found them.
    void Draw();
    // Deletes the GL objects; Draw does nothing afterwards.
    void Release();

    // 100 while the ring should show, 0 otherwise.
    void SetTargetAlpha(int target) { m_targetAlpha = target; }
    // The task's progress, 0..1 (the caller keeps it in range).
    void SetProgress(float progress) { m_progress = progress; }
    int Alpha() const { return m_alpha; }

    // 361 pairs of (inner, outer) vertices, two floats each, from the top
    // round counter-clockwise: a triangle strip.
    static std::vector<float> BuildVertices(float cx, float cy, float innerRadius, float outerRadius);
    static constexpr int VertexTotal = 722;
    // The vertices drawn for a progress.
    static int VertexCount(float progress);
    // The colour for a progress, alpha 0..100 as 0..1.
    static std::array<float, 4> Colour(float progress, int alpha);
    // The alpha one frame later: 5 towards the target.
    static int StepAlpha(int alpha, int target);

private:
    uint32_t m_vertexBuffer = 0;
    uint32_t m_vertexArray = 0;
    int m_colourLocation = -1;
    int m_alpha = 0;
    int m_targetAlpha = 0;
    float m_progress = 0.0f;
    uint32_t m_program = 0;
};
