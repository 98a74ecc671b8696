#include "pet/PartStateManager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>

#include "base/Log.h"
#include "cubism/CubismExpressionMotion.h"
#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismModel.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppModel.h"
#include "state/DataManager.h"
#include "state/GameData.h"

using Csm::CubismExpressionMotion;

namespace {

constexpr float PartOn = 30.0f;
constexpr float SwitchFadeSeconds = 0.5f;

const std::pair<const char*, float> PartTable[] = {
    {"ParamMouth1", 30}, {"ParamMouth2", 0},    {"ParamMouth3", 0},  {"ParamMouth4", 0},  {"ParamMouth5", 0},
    {"ParamMouth6", 0},  {"ParamEyeStar", 0},   {"ParamHair", 0},    {"ParamCloth1", 30}, {"ParamCloth2", 0},
    {"ParamCloth3", 0},  {"ParamBlackFace", 0}, {"ParamRedFace", 0}, {"ParamSweat", 0},   {"ParamDizzy", 0},
    {"ParamREars", 0},   {"ParamLEars", 0},     {"ParamHat", 30},    {"ParamGun", 0},     {"ParamGlasses", 0},
    {"ParamShoes", 30},  {"ParamLegs", 30},     {"ParamTail", 0},
};

}  // namespace

PartStateManager* PartStateManager::GetInstance()
{
    static PartStateManager* instance = new PartStateManager();
    return instance;
}

PartStateManager::PartStateManager()
{
    for (const auto& [name, value] : PartTable) m_parts[name] = PartEntry{name, nullptr, value};
}

void PartStateManager::BindModel(Csm::CubismModel* model)
{
    std::lock_guard lock(LAppLive2DManager::ModelLock());
    m_model = model;
    m_pendingSnapshot.reset();
    m_running.clear();
    for (auto& [name, part] : m_parts) part.id = Csm::CubismFramework::GetIdManager()->GetId(name.c_str());
}

void PartStateManager::UnbindModel(const Csm::CubismModel* model)
{
    std::lock_guard lock(LAppLive2DManager::ModelLock());
    if (!model || model != m_model) return;
    m_model = nullptr;
    m_pendingSnapshot.reset();
    m_running.clear();
}

void PartStateManager::ApplyStoredState()
{
    // The store is read before the model lock is taken.
    std::map<std::string, float> stored;
    for (const auto& [name, part] : m_parts) {
        float value = part.defaultValue;
        try {
            value = DataManager::GetInstance()->GetFloat(m_keyPrefix + name, part.defaultValue);
        } catch (const std::exception&) {
            // No game state: the defaults.
        }
        // A damaged value (not a number) would stay stuck through every
        // switch, which only adds to it.
        if (!std::isfinite(value)) {
            Log(LogWarn, "[PartStateManager]Stored %s is not a number; using its default", name.c_str());
            value = part.defaultValue;
        }
        stored[name] = value;
    }
    {
        std::lock_guard lock(LAppLive2DManager::ModelLock());
        if (!m_model) return;
        for (const auto& [name, part] : m_parts) m_model->SetParameterValue(part.id, stored[name], 1.0f);
    }
    LogInfo("[PartStateManager]Appy stored state to model");
}

Csm::CubismModel* PartStateManager::LiveModel() const
{
    LAppLive2DManager::Access access = LAppLive2DManager::LockExisting();
    if (!access || !m_model) return nullptr;
    LAppModel* first = access->ModelAt(0);
    return first && first->GetModel() == m_model ? m_model : nullptr;
}

float PartStateManager::ValueOf(const PartEntry& part) const
{
    // The saved values: what the motions made of the parts, without the mouth
    // flap that the frame sets after the save.
    return m_model->GetSavedParameterValue(part.id);
}

float PartStateManager::HeadingOf(const PartEntry& part) const
{
    for (auto running = m_running.rbegin(); running != m_running.rend(); ++running) {
        auto target = running->second.find(part.name);
        if (target != running->second.end()) return target->second;
    }
    return ValueOf(part);
}

float PartStateManager::TopOf(const PartEntry& part) const
{
    int index = m_model->FindParameterIndex(part.id);
    return index >= 0 && index < m_model->GetParameterCount() ? m_model->GetParameterMaximumValue(index) : PartOn;
}

float PartStateManager::BottomOf(const PartEntry& part) const
{
    int index = m_model->FindParameterIndex(part.id);
    return index >= 0 && index < m_model->GetParameterCount() ? m_model->GetParameterMinimumValue(index) : 0.0f;
}

std::map<std::string, bool> PartStateManager::GetAllStates()
{
    std::map<std::string, bool> states;
    LAppLive2DManager::Access access = LAppLive2DManager::LockExisting();
    if (!LiveModel()) return states;
    for (const auto& [name, part] : m_parts) states[name] = ValueOf(part) > 0.0f;
    return states;
}

void PartStateManager::SetState(const std::string& name, bool enable)
{
    LAppLive2DManager::Access access = LAppLive2DManager::LockExisting();
    if (!LiveModel()) return;
    auto found = m_parts.find(name);
    if (found == m_parts.end()) return;
    const PartEntry& part = found->second;
    // A part that a running switch is moving counts as where it is heading:
    // asking for the clothes just left, half a second after leaving them,
    // switches back instead of being taken for "already shown".
    const float value = HeadingOf(part);
    if ((enable && value > 0.0f) || (!enable && value == 0.0f)) return;

    const std::vector<std::string>* group = nullptr;
    if (name.compare(0, 10, "ParamCloth") == 0) {
        group = &m_clothGroup;
    } else if (name.compare(0, 10, "ParamMouth") == 0) {
        group = &m_mouthGroup;
    }

    std::map<std::string, float> targets;
    Csm::ACubismMotion* motion = nullptr;
    if (group) {
        // A group always shows one member: the named one, whatever `enable`.
        Csm::csmVector<CubismExpressionMotion::ExpressionParameter> parameters;
        for (const std::string& member : *group) {
            const PartEntry& entry = m_parts.at(member);
            if (member == name) {
                targets[member] = TopOf(entry);
                // Already fully shown and staying so: nothing to add. One that
                // a running switch is taking away gets its +30 back.
                if (ValueOf(entry) == PartOn && HeadingOf(entry) == PartOn) continue;
                parameters.push_back({entry.id, CubismExpressionMotion::ExpressionBlendType_Add, PartOn});
            } else {
                targets[member] = BottomOf(entry);
                parameters.push_back({entry.id, CubismExpressionMotion::ExpressionBlendType_Add, -PartOn});
            }
        }
        motion =
            CubismExpressionMotion::CreateExpressionForParameters(parameters, SwitchFadeSeconds, SwitchFadeSeconds);
    } else {
        targets[name] = enable ? TopOf(part) : BottomOf(part);
        motion = CubismExpressionMotion::CreateExpressionForParameterId(
            part.id, enable ? PartOn : -PartOn, SwitchFadeSeconds, SwitchFadeSeconds,
            CubismExpressionMotion::ExpressionBlendType_Add);
    }
    if (!motion) return;
    m_running.emplace_back(motion, std::move(targets));
    access->ModelAt(0)->StartMotionNotify(motion);
}

void PartStateManager::SnapshotAll()
{
    Values values;
    {
        LAppLive2DManager::Access access = LAppLive2DManager::LockExisting();
        if (!LiveModel()) return;
        // A switch still running (the pet hidden, or the exit within its half
        // second) is stored at its target, not half way.
        for (const auto& [name, part] : m_parts) values.emplace_back(name, HeadingOf(part));
    }
    Store(values);
    Log(LogDebug, "[PartStateManager]All state snapshot");
}

void PartStateManager::OnSwitchFinished(Csm::ACubismMotion* motion)
{
    std::lock_guard lock(LAppLive2DManager::ModelLock());
    auto finished = std::find_if(m_running.begin(), m_running.end(),
                                 [motion](const auto& running) { return running.first == motion; });
    if (!m_model) {
        if (finished != m_running.end()) m_running.erase(finished);
        return;
    }
    // Inside the motion update: the values now are the motions' results, with
    // nothing of the frame's overlays on them yet. What is stored is where
    // each part comes to rest, never a value half way through a fade: a part
    // that a switch still moves (this one or one still running) is stored at
    // that switch's target, the newest switch winning as on the model, so a
    // process killed before the other switches end finds whole parts at the
    // next start.
    std::map<std::string, float> resting;
    for (const auto& [name, part] : m_parts) resting[name] = m_model->GetParameterValue(part.id);
    for (const auto& running : m_running) {
        for (const auto& [name, target] : running.second) resting[name] = target;
    }
    if (finished != m_running.end()) {
        // A switch that a newer one made fade out may end short of its
        // target (at a low frame rate, a part left half shown): it ends at
        // its target, except for parts a newer switch is still moving.
        for (const auto& [name, target] : finished->second) {
            const bool movedLater = std::any_of(std::next(finished), m_running.end(),
                                                [&name](const auto& later) { return later.second.count(name) > 0; });
            if (!movedLater) m_model->SetParameterValue(m_parts.at(name).id, target, 1.0f);
        }
        m_running.erase(finished);
    }
    Values values;
    for (const auto& [name, value] : resting) values.emplace_back(name, value);
    m_pendingSnapshot = std::move(values);
}

void PartStateManager::WritePendingSnapshot()
{
    std::optional<Values> pending;
    {
        std::lock_guard lock(LAppLive2DManager::ModelLock());
        pending.swap(m_pendingSnapshot);
    }
    if (pending) Store(*pending);
}

void PartStateManager::Store(const Values& values)
{
    std::shared_ptr<GameData> store;
    try {
        store = DataManager::GetInstance()->GetGameData();
    } catch (const std::exception&) {
        return;
    }
    if (!store) return;
    // One write for all parts: a single disk flush on the frame that ends a
    // switch, instead of one per part, and never half a snapshot stored. A
    // refused write logs every key.
    std::vector<std::pair<std::string, float>> entries;
    entries.reserve(values.size());
    for (const auto& [name, value] : values) entries.emplace_back(m_keyPrefix + name, value);
    store->PutFloats(entries);
}

void OnMotionFinished(Csm::ACubismMotion* motion)
{
    PartStateManager::GetInstance()->OnSwitchFinished(motion);
    Log(LogDebug, "[Model]Motion finished");
}
