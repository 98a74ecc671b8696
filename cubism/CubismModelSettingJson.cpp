/*
 * Reads a model-setting JSON document into strings and vectors, then answers the
 * ICubismModelSetting queries from them. The constructor parses the buffer and hands the tree to
 * CubismModelSettingReader, a friend that fills the private fields directly. If reading throws,
 * Clear empties them again, so a refused file reads as an empty setting with IsValid false.
 * Hit-area ids and eye-blink and lip-sync ids are interned through the framework's id manager
 * while reading. Indexed getters share InRange and return an empty string or null handle when the
 * index is out of range. Motion queries look groups up by name through FindGroup and FindMotion.
 */
#include "cubism/CubismModelSettingJson.h"

#include <cstring>

#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/detail/Json.h"

namespace Csm {

namespace {

// Bounds test shared by every indexed getter. The sign is checked before the cast to size_t, so -1
// is refused outright; with three entries, index 3 is refused as well.
template <class T>
bool InRange(const csmVector<T>& list, csmInt32 index)
{
    return index >= 0 && static_cast<size_t>(index) < list.size();
}

} // namespace

class CubismModelSettingReader {
public:
    // Throws FormatError on the first member of the wrong type and leaves the setting partly
    // filled; the constructor is what clears it. Every member except FileReferences is optional.
    static void Read(const detail::Json& root, CubismModelSettingJson& setting)
    {
        using detail::FormatError;
        CubismIdManager* ids = CubismFramework::GetIdManager();
        // Checked before any field is touched, because the reading of groups and hit areas needs
        // the manager to intern ids.
        if (ids == nullptr) throw FormatError("the framework is not initialized");

        const detail::Json& files = detail::RequireObject(root, "FileReferences");
        // An absent Moc, Physics, Pose or UserData entry becomes an empty string, which the
        // getters then return as is.
        setting.m_moc = detail::OptionalString(files, "Moc", "");
        if (const detail::Json* textures = detail::OptionalArray(files, "Textures")) {
            for (const detail::Json& texture : *textures)
                setting.m_textures.push_back(detail::AsString(texture, "Textures"));
        }
        setting.m_physics = detail::OptionalString(files, "Physics", "");
        setting.m_pose = detail::OptionalString(files, "Pose", "");
        setting.m_userData = detail::OptionalString(files, "UserData", "");
        if (const detail::Json* expressions = detail::OptionalArray(files, "Expressions")) {
            for (const detail::Json& entry : *expressions) {
                // Each expression entry needs both Name and File; one bad entry refuses the whole
                // file rather than being skipped.
                detail::ExpectObject(entry, "Expressions");
                setting.m_expressions.push_back(
                    {detail::RequireString(entry, "Name"), detail::RequireString(entry, "File")});
            }
        }
        if (const detail::Json* motions = detail::OptionalObject(files, "Motions")) {
            // Each key of the Motions object becomes one group, kept in the order the JSON object
            // iterates its keys.
            for (auto it = motions->begin(); it != motions->end(); ++it) {
                if (!it->is_array()) throw FormatError("motion group \"" + it.key() + "\" is not an array");
                CubismModelSettingJson::MotionGroup group;
                group.Name = it.key();
                for (const detail::Json& entry : *it) {
                    detail::ExpectObject(entry, "Motions");
                    CubismModelSettingJson::Motion motion;
                    motion.File = detail::RequireString(entry, "File");
                    motion.Sound = detail::OptionalString(entry, "Sound", "");
                    // -1 marks a fade time the file leaves out, and it matches the struct default
                    // and the getters' out-of-range value.
                    motion.FadeInTime = detail::OptionalNumber(entry, "FadeInTime", -1.0f);
                    motion.FadeOutTime = detail::OptionalNumber(entry, "FadeOutTime", -1.0f);
                    group.Motions.push_back(std::move(motion));
                }
                setting.m_motionGroups.push_back(std::move(group));
            }
        }

        if (const detail::Json* groups = detail::OptionalArray(root, "Groups")) {
            for (const detail::Json& group : *groups) {
                detail::ExpectObject(group, "Groups");
                // A group with no Target counts as a parameter group; groups aimed at anything
                // else are passed over without checking their other members.
                if (detail::OptionalString(group, "Target", "Parameter") != "Parameter") continue;
                const csmString name = detail::RequireString(group, "Name");
                csmVector<CubismIdHandle>* list = name == "EyeBlink"  ? &setting.m_eyeBlinkIds
                                                  : name == "LipSync" ? &setting.m_lipSyncIds
                                                                      : nullptr;
                // Only EyeBlink and LipSync groups are kept; any other name is skipped before its
                // Ids are read, so a bad Ids member there goes unnoticed.
                if (list == nullptr) continue;
                for (const detail::Json& id : detail::RequireArray(group, "Ids"))
                    list->push_back(ids->GetId(detail::AsString(id, "Ids")));
            }
        }
        if (const detail::Json* areas = detail::OptionalArray(root, "HitAreas")) {
            for (const detail::Json& area : *areas) {
                detail::ExpectObject(area, "HitAreas");
                setting.m_hitAreas.push_back(
                    {ids->GetId(detail::RequireString(area, "Id")), detail::RequireString(area, "Name")});
            }
        }
        if (const detail::Json* layout = detail::OptionalObject(root, "Layout")) {
            // Set even for an empty Layout object, so GetLayoutMap can tell an empty layout from
            // an absent one.
            setting.m_hasLayout = true;
            for (auto it = layout->begin(); it != layout->end(); ++it)
                setting.m_layout[it.key()] = detail::AsNumber(*it, it.key().c_str());
        }
    }
};

CubismModelSettingJson::CubismModelSettingJson(const csmByte* buffer, csmSizeInt size)
{
    auto document = detail::ParseJson(buffer, size, "model setting");
    // A parse failure leaves the default-initialized, empty and invalid setting.
    if (!document) return;
    try {
        CubismModelSettingReader::Read(*document, *this);
        m_valid = true;
    } catch (const std::exception& error) {
        // Undoes whatever Read filled before it threw, so a refused file never exposes half its
        // data.
        Clear();
        detail::LogRefused("model setting", error.what());
    }
}

CubismModelSettingJson::~CubismModelSettingJson() = default;

std::vector<std::string> CubismModelSettingJson::TextureFileNames(const csmByte* buffer, csmSizeInt size)
{
    std::vector<std::string> names;
    if (buffer == nullptr || size == 0) return names;
    // Parsing without exceptions yields a discarded value instead of throwing, so any text that is
    // not a JSON object returns an empty list.
    const detail::Json document = detail::Json::parse(buffer, buffer + size, nullptr, false);
    if (!document.is_object()) return names;
    // The reader's own checks; what they refuse is reported by the reading.
    try {
        const detail::Json& files = detail::RequireObject(document, "FileReferences");
        if (const detail::Json* textures = detail::OptionalArray(files, "Textures")) {
            for (const detail::Json& texture : *textures) names.push_back(detail::AsString(texture, "Textures"));
        }
    } catch (const detail::FormatError&) {
        // A file that fails partway names no textures at all, rather than the ones read before the
        // error.
        names.clear();
    }
    return names;
}

void CubismModelSettingJson::Clear()
{
    m_valid = false;
    m_moc.clear();
    m_textures.clear();
    m_physics.clear();
    m_pose.clear();
    m_userData.clear();
    m_expressions.clear();
    m_motionGroups.clear();
    m_hitAreas.clear();
    m_eyeBlinkIds.clear();
    m_lipSyncIds.clear();
    m_hasLayout = false;
    m_layout.clear();
}

const csmChar* CubismModelSettingJson::GetModelFileName() { return m_moc.c_str(); }
csmInt32 CubismModelSettingJson::GetTextureCount() { return static_cast<csmInt32>(m_textures.size()); }
// Always empty; texture file names are returned exactly as the file gives them.
const csmChar* CubismModelSettingJson::GetTextureDirectory() { return ""; }

const csmChar* CubismModelSettingJson::GetTextureFileName(csmInt32 index)
{
    return InRange(m_textures, index) ? m_textures[index].c_str() : "";
}

csmInt32 CubismModelSettingJson::GetHitAreasCount() { return static_cast<csmInt32>(m_hitAreas.size()); }
CubismIdHandle CubismModelSettingJson::GetHitAreaId(csmInt32 index)
{
    return InRange(m_hitAreas, index) ? m_hitAreas[index].Id : nullptr;
}
const csmChar* CubismModelSettingJson::GetHitAreaName(csmInt32 index)
{
    return InRange(m_hitAreas, index) ? m_hitAreas[index].Name.c_str() : "";
}

const csmChar* CubismModelSettingJson::GetPhysicsFileName() { return m_physics.c_str(); }
const csmChar* CubismModelSettingJson::GetPoseFileName() { return m_pose.c_str(); }
const csmChar* CubismModelSettingJson::GetUserDataFile() { return m_userData.c_str(); }

csmInt32 CubismModelSettingJson::GetExpressionCount() { return static_cast<csmInt32>(m_expressions.size()); }
const csmChar* CubismModelSettingJson::GetExpressionName(csmInt32 index)
{
    return InRange(m_expressions, index) ? m_expressions[index].Name.c_str() : "";
}
const csmChar* CubismModelSettingJson::GetExpressionFileName(csmInt32 index)
{
    return InRange(m_expressions, index) ? m_expressions[index].File.c_str() : "";
}

csmInt32 CubismModelSettingJson::GetMotionGroupCount() { return static_cast<csmInt32>(m_motionGroups.size()); }
const csmChar* CubismModelSettingJson::GetMotionGroupName(csmInt32 index)
{
    return InRange(m_motionGroups, index) ? m_motionGroups[index].Name.c_str() : "";
}

// Linear search by name. With duplicate group names the first one wins, and a null name finds
// nothing.
const CubismModelSettingJson::MotionGroup* CubismModelSettingJson::FindGroup(const csmChar* groupName) const
{
    if (groupName == nullptr) return nullptr;
    for (const MotionGroup& group : m_motionGroups) {
        if (group.Name == groupName) return &group;
    }
    return nullptr;
}

const CubismModelSettingJson::Motion* CubismModelSettingJson::FindMotion(const csmChar* groupName, csmInt32 index) const
{
    const MotionGroup* group = FindGroup(groupName);
    // Example: a group with 2 motions, index 2, yields null, and each motion getter turns that
    // into its empty or -1 value.
    return group != nullptr && InRange(group->Motions, index) ? &group->Motions[index] : nullptr;
}

csmInt32 CubismModelSettingJson::GetMotionCount(const csmChar* groupName)
{
    const MotionGroup* group = FindGroup(groupName);
    return group != nullptr ? static_cast<csmInt32>(group->Motions.size()) : 0;
}

const csmChar* CubismModelSettingJson::GetMotionFileName(const csmChar* groupName, csmInt32 index)
{
    const Motion* motion = FindMotion(groupName, index);
    return motion != nullptr ? motion->File.c_str() : "";
}

const csmChar* CubismModelSettingJson::GetMotionSoundFileName(const csmChar* groupName, csmInt32 index)
{
    const Motion* motion = FindMotion(groupName, index);
    return motion != nullptr ? motion->Sound.c_str() : "";
}

csmFloat32 CubismModelSettingJson::GetMotionFadeInTimeValue(const csmChar* groupName, csmInt32 index)
{
    const Motion* motion = FindMotion(groupName, index);
    return motion != nullptr ? motion->FadeInTime : -1.0f;
}

csmFloat32 CubismModelSettingJson::GetMotionFadeOutTimeValue(const csmChar* groupName, csmInt32 index)
{
    const Motion* motion = FindMotion(groupName, index);
    return motion != nullptr ? motion->FadeOutTime : -1.0f;
}

csmBool CubismModelSettingJson::GetLayoutMap(csmMap<csmString, csmFloat32>& outLayoutMap)
{
    if (!m_hasLayout) return false;
    // Merges into the caller's map: keys that are already there are overwritten and other keys are
    // left in place. With no Layout the map is left untouched.
    for (const auto& [key, value] : m_layout) outLayoutMap[key] = value;
    return true;
}

csmInt32 CubismModelSettingJson::GetEyeBlinkParameterCount() { return static_cast<csmInt32>(m_eyeBlinkIds.size()); }
CubismIdHandle CubismModelSettingJson::GetEyeBlinkParameterId(csmInt32 index)
{
    return InRange(m_eyeBlinkIds, index) ? m_eyeBlinkIds[index] : nullptr;
}
csmInt32 CubismModelSettingJson::GetLipSyncParameterCount() { return static_cast<csmInt32>(m_lipSyncIds.size()); }
CubismIdHandle CubismModelSettingJson::GetLipSyncParameterId(csmInt32 index)
{
    return InRange(m_lipSyncIds, index) ? m_lipSyncIds[index] : nullptr;
}

} // namespace Csm
