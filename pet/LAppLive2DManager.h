// The owner of the pet's model (the list always holds one): created at
// start-up, which loads the model, and destroyed at shutdown. Main thread, except LockExisting. The model lock serializes the
// main thread's frame update with other threads' reads and part switches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LAppModel;
class LAppTextureManager;

class LAppLive2DManager {
public:
    // Holds the model lock for as long as it lives, and the manager if it
    // still exists; empty after DestroyInstance. Never wait for the main
    // thread while holding one.
    class Access {
    public:
        explicit operator bool() const { return m_manager != nullptr; }
        LAppLive2DManager* operator->() const { return m_manager; }
        LAppLive2DManager& operator*() const { return *m_manager; }

    private:
        friend class LAppLive2DManager;
        std::unique_lock<std::recursive_mutex> m_lock;
        LAppLive2DManager* m_manager = nullptr;
    };

    // Main thread only. The manager, or null before start-up and after
    // DestroyInstance. Start-up creates it by passing `textures` (which must
    // outlive the manager): that loads the model from
    // "resources//kiv/tavo.model3.json" (ResourcePath) and needs the framework started and a
    // current GL context.
    static LAppLive2DManager* GetInstance(LAppTextureManager* textures = nullptr);
    // Main thread only; needs neither the framework nor GL. Starts decoding
    // the textures the default model's setting names (LAppTextureManager::
    // Prefetch), so that the window can be made meanwhile. Quiet: the loading
    // reports whatever is wrong with the files.
    static void PrefetchDefaultModel(LAppTextureManager& textures);
    // Any thread. The manager under the model lock; never creates one.
    static Access LockExisting();
    // Main thread only, with the GL context current. Releases the model and
    // the manager for good.
    static void DestroyInstance();
    // The model lock: recursive, because a motion's finished handler runs
    // inside the frame update that holds it. It lives as long as the process.
    static std::recursive_mutex& ModelLock();

    // Any thread. Whether a sound is playing, asked once per frame for the
    // mouth flap; no source means none plays.
    static void SetSoundPlayingSource(std::function<bool()> source);
    // Main thread only. What a tap on the hair ball does (the shell toggles
    // its panel window); none does nothing.
    static void SetPanelToggle(std::function<void()> toggle);

    virtual ~LAppLive2DManager();
    LAppLive2DManager(const LAppLive2DManager&) = delete;
    LAppLive2DManager& operator=(const LAppLive2DManager&) = delete;

    // Under the model lock (the main thread, or through Access).
    // The model at `index`, null past the end.
    LAppModel* ModelAt(int index) const;

    // Main thread only.
    void ReleaseModels();
    // Every renderer records the current GL viewport; after every size change.
    void CaptureViewports();
    // Loads "tavo.model3.json" from the model folder, replacing the models.
    void LoadDefaultModel();
    // The file that keeps the model from being drawn (LAppModel::FailedFile),
    // the setting when nothing more is known; empty when it loaded whole.
    std::string FailedModelFile() const;
    // One frame: every model updated under the model lock, then drawn.
    void UpdateAndDrawModels();
    // The look target in view coordinates, brought within -1..1 on both axes
    // with its direction from the centre kept. A non-finite x or y changes
    // nothing.
    void HandleDrag(float x, float y);
    // Any thread. What HandleDrag makes of (x, y): within -1..1 on both axes,
    // in the same direction from the centre. False, leaving both as they are,
    // when either is not finite.
    static bool ClampLookTarget(float& x, float& y);
    // A tap at (x, y) in model units: the hair ball toggles the panel; any
    // other tap, with touch sounds on, plays a reaction (95 in 100) or the
    // touch sound of the area hit.
    void HandleTap(float x, float y);
    // Any thread, under the model lock. Clothes 0 to 2 switch to
    // "ParamCloth1" to "ParamCloth3"; other numbers change nothing.
    void SwitchClothes(int n);
    // Any thread: SwitchClothes on the manager under the model lock; nothing
    // before start-up or after the shutdown. The hook for "clothes.current".
    static void SwitchClothesOfExisting(int32_t n);
    // The window drag began or ended.
    void SetDragState(bool dragging);

    // The model folder and setting, under the resource folder (ResourcePath);
    // the two slashes where the parts meet both stay.
    static constexpr const char* ModelFolder = "resources//kiv/";
    static constexpr const char* ModelSettingFile = "tavo.model3.json";

private:
    explicit LAppLive2DManager(LAppTextureManager& textures);

    LAppTextureManager& m_textures;
    std::vector<std::unique_ptr<LAppModel>> m_models;
};
