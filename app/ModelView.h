// The view of the pet window: turns pointer positions in window pixels into
// the coordinates the model uses, forwards taps and drags to the model
// manager, and draws each frame. Main thread only. Built on the model
// framework's matrices.
// Not done: the progress ring and the radial menu (TaskProgress is the ring's
// value once it is drawn here).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cubism/CubismMatrix44.h"
#include "cubism/CubismViewMatrix.h"

class GameTask;
class LAppTextureManager;

class ModelView {
public:
    ModelView();
    ~ModelView();
    ModelView(const ModelView&) = delete;
    ModelView& operator=(const ModelView&) = delete;

    // Main thread only.
    // Rebuilds the matrices for a window of width x height pixels; a size of
    // 0 leaves them as they were.
    void Initialize(int width, int height);
    // Loads the start-up image into `textures` (with a current GL context).
    void InitializeSprites(LAppTextureManager& textures);
    // A press: a tap on the model at the point in model units.
    void PointerDown(float x, float y);
    // The model looks at the point of the previous press or move (so the gaze
    // lags one sample behind), then the new point is recorded.
    void PointerMove(float x, float y);
    // The gaze goes back to the centre.
    void PointerUp();
    // INFO "wsize: %d %d" with the size the matrices were built for.
    void LogWindowSize() const;
    // One frame: the model is updated and drawn.
    void Render();

    // Window pixels to screen units: the window spans -0.5..0.5 on both axes,
    // y upwards, the centre at (0, 0).
    float TransformScreenX(float deviceX) const;
    float TransformScreenY(float deviceY) const;
    // Screen units to the view coordinates the look target takes.
    float TransformViewX(float screenX) const;
    float TransformViewY(float screenY) const;
    // Screen units to model units: the model is drawn at 0.9 of the window's
    // half size, so +-1.0 is 90 % of the way from the centre to the edge.
    static float ScreenToModel(float screen) { return screen * 2.0f / ModelScale; }

    // Any thread. The progress of the first task that runs or waits for its
    // confirmation, at `now` (seconds since the epoch): elapsed time over its
    // duration, within 0..1. 0 when no task runs. Takes the task lock.
    static float TaskProgress(const std::vector<std::shared_ptr<GameTask>>& tasks, int64_t now);

    // The scale the model manager draws the model at.
    static constexpr float ModelScale = 0.9f;

private:
    struct TouchTracker {
        float startX = 0.0f;
        float startY = 0.0f;
        float currentX = 0.0f;
        float currentY = 0.0f;
        void Begin(float x, float y);
        void Move(float x, float y);
    };

    TouchTracker m_tracker;
    Csm::CubismMatrix44 m_deviceToScreen;
    Csm::CubismViewMatrix m_viewMatrix;
    int m_width = 0;
    int m_height = 0;
};
