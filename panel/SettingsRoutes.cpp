// The settings routes: [audio], [display], [other] and [notify] of
// "zibu.toml", the watch list and the four gesture shortcuts in the store.
// A body is read and checked whole before anything changes; a bad one
// answers 400 and leaves the settings, the file and the store as they were.
// Every change that the panel makes reaches "zibu.toml" at once, all its keys
// in one step of DataManager::ChangeConfig; its live effects (the shell's
// flags and scale, the account watcher's list) follow only once the file
// holds it. A file that cannot be written answers 500 and changes nothing.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <map>

#include "base/Log.h"
#include "bilibili/UserStateManager.h"
#include "panel/JsonBody.h"
#include "panel/PanelServer.h"
#include "panel/PanelShell.h"
#include "state/DataManager.h"
#include "state/GameData.h"

namespace {

constexpr int ShortcutCount = 4;
// The shortcut types of the gesture menu: 0 to 2 open the parameter, 3
// toggles the panel, 4 does nothing.
constexpr int MaxShortcutType = 4;
// A program, folder or web address; a longer one is no shortcut the shell
// could open.
constexpr size_t MaxShortcutParam = 4096;

void AnswerJson(httplib::Response& res, const nlohmann::json& answer)
{
    res.set_content(answer.dump(), "application/json");
}

void RefuseBody(httplib::Response& res, const std::exception& e)
{
    LogInfo("json parse error: %s", e.what());
    res.status = 400;
}

// The answer to a change whose file could not be written (DataManager has
// logged why): nothing was changed.
void AnswerUnsaved(httplib::Response& res)
{
    res.status = 500;
}

// The "uid" of a watch-list body; false, with the 400 set, when the body is
// refused.
bool ReadWatchUid(const httplib::Request& req, httplib::Response& res, std::string& uid)
{
    try {
        uid = JsonBody(req.body).String("uid");
        return true;
    } catch (const std::exception& e) {
        RefuseBody(res, e);
        return false;
    }
}

// The running account watcher, while `app` is held; null before it starts.
UserStateManager* RunningWatcher(const std::shared_ptr<PanelShell>& app)
{
    return app ? app->GetUserStateManager() : nullptr;
}

// The watch list of the PUT and DELETE answers: one entry per watched uid,
// in byte order, with its display name; null when empty. Before the watcher
// has started, the follow list stands in, with empty names.
nlohmann::json WatchList(UserStateManager* users, const std::vector<std::string>& follow)
{
    std::map<std::string, UserState> states;
    if (users) {
        users->GetStates(states);
    } else {
        for (const auto& uid : follow) states[uid].uid = uid;
    }
    nlohmann::json list;  // null
    for (const auto& [uid, state] : states) list.push_back({{"uid", uid}, {"uname", state.name}});
    return list;
}

}  // namespace

void PanelServer::OnGetAudioConfig(const httplib::Request&, httplib::Response& res)
{
    int volume = 0;
    bool mute = false, idleAudio = false, touchAudio = false;
    DataManager::GetInstance()->Config()->GetAudioConfig(volume, mute, idleAudio, touchAudio);
    AnswerJson(res, {{"volume", volume}, {"mute", mute}, {"idle_audio", idleAudio}, {"touch_audio", touchAudio}});
}

void PanelServer::OnPostAudioConfig(const httplib::Request& req, httplib::Response& res)
{
    LogInfo("POST /api/config/audio");
    int volume = 0;
    bool mute = false, idleAudio = false, touchAudio = false;
    try {
        JsonBody body(req.body);
        touchAudio = body.Bool("touch_audio");
        idleAudio = body.Bool("idle_audio");
        mute = body.Bool("mute");
        volume = body.Int("volume");
        if (!ConfigBounds::VolumeWithin(volume)) throw JsonBody::Error("'volume' must be within 0..100");
    } catch (const std::exception& e) {
        RefuseBody(res, e);
        return;
    }
    bool saved = DataManager::GetInstance()->ChangeConfig(
        [&](ConfigTable& config) { config.SetAudioConfig(volume, mute, idleAudio, touchAudio); });
    if (!saved) AnswerUnsaved(res);
}

void PanelServer::OnGetDisplayConfig(const httplib::Request&, httplib::Response& res)
{
    std::shared_ptr<PanelShell> app = FindPanelShell();
    if (!app) {
        res.status = 503;
        return;
    }
    PanelShell::Display display = app->GetDisplay();
    AnswerJson(res,
               {{"green", display.green}, {"limit", display.rateLimit}, {"scale", static_cast<double>(display.scale)}});
}

void PanelServer::OnPostDisplayConfig(const httplib::Request& req, httplib::Response& res)
{
    LogInfo("POST /api/config/display");
    bool green = false, limit = false;
    float scale = 1.0f;
    try {
        JsonBody body(req.body);
        green = body.Bool("green");
        limit = body.Bool("limit");
        double number = body.Number("scale");
        if (!ConfigBounds::ScaleWithin(number)) throw JsonBody::Error("'scale' must be within 0.1..8");
        scale = static_cast<float>(number);
    } catch (const std::exception& e) {
        RefuseBody(res, e);
        return;
    }
    std::shared_ptr<PanelShell> app = FindPanelShell();
    if (!app) {
        res.status = 503;
        return;
    }
    if (!app->ApplyDisplay({green, limit, scale})) AnswerUnsaved(res);
}

void PanelServer::OnGetOtherConfig(const httplib::Request&, httplib::Response& res)
{
    DataManager* data = DataManager::GetInstance();
    bool track = data->Config()->GetTrack();
    bool dropFile = data->Config()->GetDropFile();
    AnswerJson(res, {{"track", track}, {"dropfile", dropFile}});
}

void PanelServer::OnPostOtherConfig(const httplib::Request& req, httplib::Response& res)
{
    bool track = false, dropFile = false;
    try {
        JsonBody body(req.body);
        track = body.Bool("track");
        dropFile = body.Bool("dropfile");
    } catch (const std::exception& e) {
        RefuseBody(res, e);
        return;
    }
    bool saved = DataManager::GetInstance()->ChangeConfig([&](ConfigTable& config) {
        config.SetTrack(track);
        config.SetDropFile(dropFile);
    });
    if (!saved) AnswerUnsaved(res);
}

void PanelServer::OnGetNotifyConfig(const httplib::Request&, httplib::Response& res)
{
    DataManager* data = DataManager::GetInstance();
    std::vector<std::string> follow = data->Config()->GetFollowList();
    bool dynamic = true, live = true, update = true;
    data->Config()->GetNotifyConfig(dynamic, live, update);
    std::map<std::string, UserState> states;
    if (std::shared_ptr<PanelShell> app = FindPanelShell()) {
        if (UserStateManager* users = app->GetUserStateManager()) users->GetStates(states);
    }
    nlohmann::json list;  // null for an empty follow list
    for (const auto& uid : follow) {
        auto state = states.find(uid);
        list.push_back({{"uid", uid}, {"uname", state != states.end() ? state->second.name : std::string()}});
    }
    AnswerJson(res, {{"dynamic", dynamic}, {"live", live}, {"update", update}, {"watch_list", list}});
}

void PanelServer::OnPostNotifyConfig(const httplib::Request& req, httplib::Response& res)
{
    bool update = true, dynamic = true, live = true;
    try {
        JsonBody body(req.body);
        update = body.Bool("update");
        dynamic = body.Bool("dynamic");
        live = body.Bool("live");
    } catch (const std::exception& e) {
        RefuseBody(res, e);
        return;
    }
    std::shared_ptr<PanelShell> app = FindPanelShell();
    // The shell's flags inside the step: its own settings save writes them
    // too, and must never write flags older than the file's.
    bool saved = DataManager::GetInstance()->ChangeConfig(
        [&](ConfigTable& config) { config.SetNotifyConfig(dynamic, live, update); },
        [&] {
            if (app) app->SetNotifyFlags(dynamic, live, update);
        });
    if (!saved) AnswerUnsaved(res);
}

void PanelServer::OnPutWatch(const httplib::Request& req, httplib::Response& res)
{
    std::string uid;
    if (!ReadWatchUid(req, res, uid)) return;
    DataManager* data = DataManager::GetInstance();
    std::shared_ptr<PanelShell> app = FindPanelShell();
    UserStateManager* users = RunningWatcher(app);
    if (uid.empty()) {
        LogInfo("[PUT /api/config/notify]UID is empty");
        res.status = 400;
    } else if (!ConfigBounds::FollowEntryWithin(uid)) {
        // The uid goes into request paths, links and "zibu.toml": an account
        // number only.
        LogInfo("[PUT /api/config/notify]UID is not an account number");
        res.status = 400;
    } else {
        bool saved = data->ChangeConfig([&](ConfigTable& config) { config.AddFollow(uid); },
                                        [&] {
                                            if (users) users->AddWatcher(uid);
                                        });
        if (!saved) {
            AnswerUnsaved(res);
            return;
        }
    }
    std::vector<std::string> follow = data->Config()->GetFollowList();
    AnswerJson(res, {{"watch_list", WatchList(users, follow)}});
}

void PanelServer::OnDeleteWatch(const httplib::Request& req, httplib::Response& res)
{
    std::string uid;
    if (!ReadWatchUid(req, res, uid)) return;
    DataManager* data = DataManager::GetInstance();
    std::shared_ptr<PanelShell> app = FindPanelShell();
    UserStateManager* users = RunningWatcher(app);
    bool saved = data->ChangeConfig([&](ConfigTable& config) { config.RemoveFollow(uid); },
                                    [&] {
                                        if (users) users->RemoveWatcher(uid);
                                    });
    if (!saved) {
        AnswerUnsaved(res);
        return;
    }
    std::vector<std::string> follow = data->Config()->GetFollowList();
    AnswerJson(res, {{"watch_list", WatchList(users, follow)}});
}

void PanelServer::OnGetShortcuts(const httplib::Request&, httplib::Response& res)
{
    DataManager* data = DataManager::GetInstance();
    nlohmann::json list = nlohmann::json::array();
    for (int n = 0; n < ShortcutCount; ++n) {
        std::string prefix = "shortcut." + std::to_string(n);
        list.push_back(
            {{"type", data->GetInt(prefix + ".type", 3)}, {"param", data->GetString(prefix + ".param", "")}});
    }
    AnswerJson(res, list);
}

void PanelServer::OnPostShortcut(const httplib::Request& req, httplib::Response& res)
{
    std::string id = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    // Only the four shortcuts of the gesture menu are ever read back.
    if (id.size() != 1 || id[0] < '0' || id[0] >= '0' + ShortcutCount) {
        res.status = 400;
        return;
    }
    int32_t type = 0;
    std::string param;
    try {
        JsonBody body(req.body);
        type = body.Int("type");
        param = body.String("param");
        if (type < 0 || type > MaxShortcutType) throw JsonBody::Error("'type' must be within 0..4");
        if (param.size() > MaxShortcutParam) throw JsonBody::Error("'param' is longer than 4096 bytes");
    } catch (const std::exception& e) {
        RefuseBody(res, e);
        return;
    }
    // The kind and its target in one write: a shortcut is never stored with
    // the kind of one setting and the target of another.
    GameData::Batch batch;
    batch.PutInt("shortcut." + id + ".type", type);
    batch.PutString("shortcut." + id + ".param", param);
    if (!DataManager::GetInstance()->GetGameData()->Write(batch)) res.status = 500;
}
