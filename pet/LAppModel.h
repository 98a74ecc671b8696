// The pet's model: reads a model setting ("*.model3.json") and everything it
// names, adds the generated drag expressions, and updates and draws the model
// every frame. Main thread only (loading, update, drawing, destruction); other
// threads reach the model only under the manager's model lock. Built on the
// model framework's CubismUserModel and its OpenGL renderer.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cubism/CubismId.h"
#include "cubism/CubismMatrix44.h"
#include "cubism/CubismUserModel.h"
#include "cubism/ICubismModelSetting.h"

class LAppTextureManager;

class LAppModel : public Csm::CubismUserModel {
public:
    LAppModel();
    ~LAppModel() override;
    LAppModel(const LAppModel&) = delete;
    LAppModel& operator=(const LAppModel&) = delete;

    // Main thread only.
    // Loads the whole model from `folder` (ending in a slash) + `fileName`,
    // its textures through `textures` (with a current GL context). A setting
    // that cannot be read or parsed, or a moc that is missing, empty or
    // refused, leaves the model unloaded: every later operation does nothing.
    void LoadModelSetting(const char* folder, const char* fileName, LAppTextureManager& textures);
    // Takes the setting and builds the model from it; false when the moc could
    // not be loaded (the model then stays unloaded).
    bool BuildFromSetting(std::unique_ptr<Csm::ICubismModelSetting> setting);
    // Loads every motion of one group of the setting, replacing earlier ones.
    void LoadMotionGroup(const char* group);
    // Loads the setting's textures and binds them to the renderer.
    void BindTextures(LAppTextureManager& textures);
    // The renderer records the current GL viewport (it returns to it after
    // drawing clipping masks).
    void CaptureViewport();

    // One frame's parameter update, `deltaSeconds` after the previous one;
    // `soundPlaying` flaps the mouth. The caller holds the model lock.
    void UpdateFrame(float deltaSeconds, bool soundPlaying);
    // Draws the model; `projection` is multiplied by the model matrix in place.
    void DrawModel(Csm::CubismMatrix44& projection);
    // Starts "drag_on" or "drag_off" when the state changes.
    void SetDragState(bool dragging);
    // Whether (x, y), in the coordinates of the view's taps, lies in the
    // bounding box of the hit area called `name` (the setting's first of that
    // name); false for a name the setting lacks.
    bool HitTestArea(const char* name, float x, float y);

    // Any thread, under the model lock. Starts a part switch on the motion
    // manager, which deletes it when it ends; its end is reported to the
    // switchable parts. Null does nothing.
    void StartMotionNotify(Csm::ACubismMotion* motion);

    // The framework's motion-event hook: logs the event.
    void OnMotionEvent(const Csm::csmString& eventValue) override;

    // Any thread, under the model lock.
    // True once the model was built completely.
    bool IsLoaded() const;
    // The file (home folder + name) whose failure keeps the model from being
    // drawn: its setting, its moc, or a texture; empty when none failed.
    const std::string& FailedFile() const { return m_failedFile; }
    // The loaded motion or expression under `name`, or null.
    Csm::ACubismMotion* FindMotion(const std::string& name) const;
    Csm::ACubismMotion* FindExpression(const std::string& name) const;
    Csm::ACubismMotion* FindGeneratedExpression(const std::string& name) const;
    size_t MotionCount() const { return m_motions.size(); }
    size_t ExpressionCount() const { return m_expressions.size(); }
    float UserTime() const { return m_userTime; }
    bool HasEyeBlink() const { return _eyeBlink != nullptr; }
    bool HasBreath() const { return _breath != nullptr; }
    bool HasPhysics() const { return _physics != nullptr; }
    bool HasPose() const { return _pose != nullptr; }
    bool HasUserData() const { return _modelUserData != nullptr; }
    bool HasRenderer() const;

private:
    struct MotionDeleter {
        void operator()(Csm::ACubismMotion* motion) const;
    };
    using MotionPtr = std::unique_ptr<Csm::ACubismMotion, MotionDeleter>;
    using MotionMap = std::map<std::string, MotionPtr>;

    static Csm::ACubismMotion* Find(const MotionMap& map, const std::string& name);
    void LoadExpressions();
    void CreateDragExpressions();
    void CreateBreath();
    // home folder + `file` read whole and passed to `load`; false when the
    // file could not be read.
    template <class Loader>
    bool WithFile(const char* file, Loader&& load);

    std::unique_ptr<Csm::ICubismModelSetting> m_setting;
    std::string m_homeDir;
    std::string m_failedFile;
    float m_userTime = 0.0f;
    bool m_dragged = false;
    std::vector<Csm::CubismIdHandle> m_eyeBlinkIds;
    std::vector<Csm::CubismIdHandle> m_lipSyncIds;
    MotionMap m_motions;
    MotionMap m_expressions;
    MotionMap m_generatedExpressions;
    std::vector<Csm::CubismIdHandle> m_mouthIds;
    Csm::CubismIdHandle m_idParamAngleX = nullptr;
    Csm::CubismIdHandle m_idParamAngleY = nullptr;
    Csm::CubismIdHandle m_idParamAngleZ = nullptr;
    Csm::CubismIdHandle m_idParamBodyAngleX = nullptr;
    Csm::CubismIdHandle m_idParamEyeBallX = nullptr;
    Csm::CubismIdHandle m_idParamEyeBallY = nullptr;
    // User time at which the current mouth-flap cycle began; unset until a
    // frame first finds a sound playing.
    std::optional<float> m_flapStart;
};
