// The game routes: the profile, buying and reverting attribute points,
// raising a star, choosing clothes, and reading and switching the model's
// parts. Each change of the game state is one step of DataManager under its
// game lock and tells the page "UPDATE"; the parts are reached through
// PartStateManager under the model lock.
#include <httplib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/Log.h"
#include "game/BuffManager.h"
#include "game/GameRules.h"
#include "panel/JsonBody.h"
#include "panel/PanelServer.h"
#include "pet/PartStateManager.h"
#include "state/DataManager.h"

namespace {

std::string AttributeOf(const httplib::Request& req)
{
    return req.matches.size() > 1 ? req.matches[1].str() : std::string();
}

// Clothes 0 is always there; 1 and 2 once a task has unlocked them.
constexpr int ClothesCount = 3;

}  // namespace

void PanelServer::OnGetProfile(const httplib::Request&, httplib::Response& res)
{
    DataManager* data = DataManager::GetInstance();
    auto attributes = data->GetAllAttributes();
    nlohmann::json profile = nlohmann::json::object();
    profile["attributes"] = {{"speed", attributes[0]}, {"endurance", attributes[1]}, {"strength", attributes[2]},
                             {"will", attributes[3]},  {"intellect", attributes[4]}, {"exp", attributes[5]},
                             {"buycnt", attributes[6]}};
    profile["clothes"]["current"] = data->GetInt("clothes.current", 0);
    profile["clothes"]["unlock"] = {true, data->GetInt("clothes.1.active", 0) == 1,
                                    data->GetInt("clothes.2.active", 0) == 1};
    profile["expdiff"] = CalcExpGain();
    profile["buffs"] = nlohmann::json::array();
    profile["starcnt"] = data->GetInt("starcnt", 0);
    for (const auto& name : BuffManager::GetInstance()->GetActiveBuffs()) profile["buffs"].push_back(name);
    res.set_content(profile.dump(), "application/json");
}

void PanelServer::OnBuyAttribute(const httplib::Request& req, httplib::Response& res)
{
    switch (DataManager::GetInstance()->BuyAttribute(AttributeOf(req))) {
    case DataManager::Trade::Done: Notify("UPDATE"); return;
    case DataManager::Trade::NotTradable: res.status = 404; return;
    case DataManager::Trade::AtCap: res.status = 405; return;
    case DataManager::Trade::NotEnoughExp:
    case DataManager::Trade::NothingToRevert: res.status = 400; return;
    case DataManager::Trade::Failed: res.status = 500; return;
    }
}

void PanelServer::OnRevertAttribute(const httplib::Request& req, httplib::Response& res)
{
    int32_t bought = 0;
    int32_t lastCost = 0;
    DataManager::Trade result = DataManager::GetInstance()->RevertAttribute(AttributeOf(req), bought, lastCost);
    switch (result) {
    case DataManager::Trade::Done:
        Log(LogDebug, "[PanelServer]Revert attr buycnt=%d last_cost=%d", bought, lastCost);
        Notify("UPDATE");
        return;
    case DataManager::Trade::NotTradable: res.status = 404; return;
    case DataManager::Trade::AtCap:
    case DataManager::Trade::NotEnoughExp:
    case DataManager::Trade::NothingToRevert: res.status = 400; return;
    case DataManager::Trade::Failed: res.status = 500; return;
    }
}

void PanelServer::OnStarUp(const httplib::Request&, httplib::Response& res)
{
    // Not ready for a star is no failure: the page tells that from the
    // attributes it shows.
    if (DataManager::GetInstance()->TryStarUp() == DataManager::StarUp::Failed) {
        res.status = 500;
        return;
    }
    Notify("UPDATE");
}

void PanelServer::OnSelectClothes(const httplib::Request& req, httplib::Response& res)
{
    // Text without a leading number, or one beyond 32 bits, throws: answered 500.
    const int id = std::stoi(req.matches.size() > 1 ? req.matches[1].str() : std::string());
    Log(LogDebug, "POST /api/clothes/%d", id);
    if (id < 0 || id >= ClothesCount) {
        Log(LogWarn, "[PanelServer]Invalid clothes id");
        res.status = 400;
        return;
    }
    DataManager* data = DataManager::GetInstance();
    if (id != 0 && data->GetInt("clothes." + std::to_string(id) + ".active", 0) != 1) {
        Log(LogWarn, "[PanelServer]Clothes id not active");
        res.status = 400;
        return;
    }
    // The store's hook switches the model's clothes, once the choice is stored.
    if (!data->SetInt("clothes.current", id)) {
        res.status = 500;
        return;
    }
    Notify("UPDATE");
}

void PanelServer::OnGetParts(const httplib::Request&, httplib::Response& res)
{
    nlohmann::json parts = nlohmann::json::object();
    for (const auto& [name, on] : PartStateManager::GetInstance()->GetAllStates()) parts[name] = on;
    res.set_content(parts.dump(), "application/json");
}

void PanelServer::OnPostPart(const httplib::Request& req, httplib::Response&)
{
    // Both fields are required; a body without them throws before anything
    // switches (answered 500).
    const JsonBody body(req.body);
    const bool enable = body.Bool("enable");
    const std::string param = body.String("param");
    Log(LogDebug, "POST /api/parts [%s]%d", param.c_str(), enable ? 1 : 0);
    PartStateManager::GetInstance()->SetState(param, enable);
}
