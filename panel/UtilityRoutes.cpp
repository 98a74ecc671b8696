// The utility routes: the data reset request, the data folder, web links and
// the file and folder choosers. The choosers block their pool thread until
// the user closes them; at exit PanelServer::Stop ends them first. The
// version route waits for the project site.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/TextConv.h"
#include "bilibili/UserStateManager.h"
#include "panel/JsonBody.h"
#include "panel/PanelServer.h"
#include "panel/PanelShell.h"
#include "platform/Dialogs.h"
#include "platform/Services.h"
#include "platform/UriLauncher.h"
#include "state/DataManager.h"

void PanelServer::OnResetData(const httplib::Request&, httplib::Response&)
{
    DataManager::GetInstance()->CreateResetMarker();
}

void PanelServer::OnOpenDataFolder(const httplib::Request&, httplib::Response& res)
{
    // The data folder and nothing else, whatever the request carries.
    if (!platform::Get().uriLauncher->OpenFolder(AppDataPath("").string())) res.status = 500;
}

void PanelServer::OnOpenLink(const httplib::Request& req, httplib::Response& res)
{
    // A bad body is not caught: the server answers it 500.
    std::string link = JsonBody(req.body).String("link");
    // Only web links; a path or another scheme could start a program.
    if (platform::IsWebLink(link) && !platform::Get().uriLauncher->OpenUri(link)) res.status = 500;
}

void PanelServer::OnBrowseDialog(const httplib::Request& req, httplib::Response& res)
{
    std::string type = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    platform::ChooserResult result;
    if (type == "file") result = platform::Get().dialogs->ChooseFile();
    else if (type == "folder") result = platform::Get().dialogs->ChooseFolder();

    if (result.outcome == platform::ChooserResult::Outcome::Unavailable) {
        // No chooser could be shown, or the program is ending.
        res.status = 503;
        return;
    }
    nlohmann::json answer = {{"success", false}};
    if (result.outcome == platform::ChooserResult::Outcome::Chosen)
        answer = {{"success", true}, {"path", result.path.string()}};
    res.set_content(answer.dump(), "application/json");
}

void PanelServer::OnSnapshot(const httplib::Request&, httplib::Response& res)
{
    // Waits for a drawn frame and the save dialog; a cancelled dialog is not
    // an error, a picture that could not be written or copied is.
    if (TakeShellSnapshot() == SnapshotResult::Failed) res.status = 500;
}

void PanelServer::OnGetVersion(const httplib::Request&, httplib::Response& res)
{
    // A failed check leaves what it stores for one: "latest_version" stays
    // the last version the site gave.
    UserStateManager::CheckUpdate(false);
    DataManager* data = DataManager::GetInstance();
    nlohmann::json answer = {{"need_update", data->GetInt("need_update", 0) == 1},
                             {"local_version", ZIBU_VERSION},
                             {"latest_version", data->GetString("latest_version", "")}};
    res.set_content(answer.dump(), "application/json");
}
