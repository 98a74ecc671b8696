// The 23 switchable parts of the model (parameters at 30 when shown, 0 when
// hidden): their stored values applied at load, switches through short
// fading expressions, and every value written to the store when a switch has
// finished and when the settings are saved. Any thread: the model is reached
// only under the model lock, and the store only outside it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cubism/CubismId.h"

namespace Csm {
class ACubismMotion;
class CubismModel;
}  // namespace Csm

struct PartEntry {
    std::string name;
    Csm::CubismIdHandle id = nullptr;
    float defaultValue = 0.0f;
};

class PartStateManager {
public:
    // Created on first use with the table of parts; never destroyed.
    static PartStateManager* GetInstance();

    // Main thread, while the model is built: keeps the model (used only while
    // the model manager holds it) and resolves every part's id.
    void BindModel(Csm::CubismModel* model);
    // Main thread, when a model goes: forgets it if it is the bound one.
    void UnbindModel(const Csm::CubismModel* model);
    // Main thread, while the model is built: every part takes its stored
    // value (or its default).
    void ApplyStoredState();
    // Any thread. Part name -> shown; empty without a model. Like SetState and
    // SnapshotAll, it reads the values the motions left, never the frame's
    // mouth flap on top of them.
    std::map<std::string, bool> GetAllStates();
    // Switches one part (a whole group for clothes and mouths) with a fading
    // expression on model 0; unknown names and parts already as asked change
    // nothing.
    void SetState(const std::string& name, bool enable);
    // Any thread. Stores every part's value; a switch still running (the pet
    // hidden, or the exit coming before its half second) is stored at the
    // value it is heading for.
    void SnapshotAll();

    // The frame update's half of a finished switch (main thread, model lock
    // held, inside the motion update): the switch's parts are set to its
    // targets unless a newer switch is moving them (a switch cut short by a
    // newer one would otherwise end half way), then every part's resting
    // value (the target of the newest switch still moving it, else its
    // value) is captured for WritePendingSnapshot, which stores them all in
    // one write.
    void OnSwitchFinished(Csm::ACubismMotion* motion);
    // Main thread, after the frame update released the model lock: writes
    // the values a finished switch captured.
    void WritePendingSnapshot();

    const std::string& KeyPrefix() const { return m_keyPrefix; }

private:
    using Values = std::vector<std::pair<std::string, float>>;

    PartStateManager();
    // The bound model while the manager holds it as model 0; the caller holds
    // the model lock.
    Csm::CubismModel* LiveModel() const;
    // A part's value after the motions of the last frame and before its
    // per-frame overlays (the mouth flap).
    float ValueOf(const PartEntry& part) const;
    // The value of the newest running switch's target for the part, else
    // ValueOf.
    float HeadingOf(const PartEntry& part) const;
    float TopOf(const PartEntry& part) const;
    float BottomOf(const PartEntry& part) const;
    void Store(const Values& values);

    Csm::CubismModel* m_model = nullptr;
    std::map<std::string, PartEntry> m_parts;
    const std::string m_keyPrefix = "part.";
    const std::vector<std::string> m_clothGroup{"ParamCloth1", "ParamCloth2", "ParamCloth3"};
    const std::vector<std::string> m_mouthGroup{"ParamMouth1", "ParamMouth2", "ParamMouth3",
                                                "ParamMouth4", "ParamMouth5", "ParamMouth6"};
    // Under the model lock.
    std::optional<Values> m_pendingSnapshot;
    // The switches still running, oldest first, with the value each of their
    // parts reaches when it ends.
    std::vector<std::pair<const Csm::ACubismMotion*, std::map<std::string, float>>> m_running;
};

// The finished handler of a part switch.
void OnMotionFinished(Csm::ACubismMotion* motion);
