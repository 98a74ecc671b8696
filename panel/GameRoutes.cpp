// The game routes: the profile, buying and reverting attribute points and
// raising a star. Each change is one step of DataManager under its game lock
// and tells the page "UPDATE".
// Not done: clothes and the switchable parts, whose model side does not exist
// yet; their routes answer 501.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/Log.h"
#include "game/BuffManager.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"

namespace {

std::string AttributeOf(const httplib::Request& req)
{
    return req.matches.size() > 1 ? req.matches[1].str() : std::string();
}

}  // namespace

void PanelServer::OnGetProfile(const httplib::Request&, httplib::Response& res)
{
    DataManager* data = DataManager::GetInstance();
    auto attributes = data->GetAllAttributes();
    nlohmann::json profile = nlohmann::json::object();
    profile["attributes"] = {{"speed", attributes[0]},  {"endurance", attributes[1]}, {"strength", attributes[2]},
                             {"will", attributes[3]},   {"intellect", attributes[4]}, {"exp", attributes[5]},
                             {"buycnt", attributes[6]}};
    profile["clothes"]["current"] = data->GetInt("clothes.current", 0);
    profile["clothes"]["unlock"] = {true, data->GetInt("clothes.1.active", 0) == 1,
                                    data->GetInt("clothes.2.active", 0) == 1};
    profile["expdiff"] = data->CalcExpGain();
    profile["buffs"] = nlohmann::json::array();
    profile["starcnt"] = data->GetInt("starcnt", 0);
    for (const auto& name : BuffManager::GetInstance()->GetActiveBuffs()) profile["buffs"].push_back(name);
    res.set_content(profile.dump(), "application/json");
}

void PanelServer::OnBuyAttribute(const httplib::Request& req, httplib::Response& res)
{
    switch (DataManager::GetInstance()->BuyAttribute(AttributeOf(req))) {
    case DataManager::Trade::Done:
        Notify("UPDATE");
        return;
    case DataManager::Trade::NotTradable:
        res.status = 404;
        return;
    case DataManager::Trade::AtCap:
        res.status = 405;
        return;
    case DataManager::Trade::NotEnoughExp:
    case DataManager::Trade::NothingToRevert:
        res.status = 400;
        return;
    case DataManager::Trade::Failed:
        res.status = 500;
        return;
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
    case DataManager::Trade::NotTradable:
        res.status = 404;
        return;
    case DataManager::Trade::AtCap:
    case DataManager::Trade::NotEnoughExp:
    case DataManager::Trade::NothingToRevert:
        res.status = 400;
        return;
    case DataManager::Trade::Failed:
        res.status = 500;
        return;
    }
}

void PanelServer::OnStarUp(const httplib::Request&, httplib::Response&)
{
    DataManager::GetInstance()->TryStarUp();
    Notify("UPDATE");
}
