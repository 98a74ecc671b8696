#include "bilibili/UserStateManager.h"

#include <memory>

#include "base/Log.h"
#include "base/TextConv.h"
#include "bilibili/PlatformClient.h"
#include "bilibili/SemVer.h"
#include "bilibili/Toast.h"
#include "state/DataManager.h"

void UserStateManager::CheckUpdate(bool notify)
{
    DataManager* data = DataManager::GetInstance();
    PlatformClient client(EndpointRole::Site, PlatformClient::Options{true, std::chrono::milliseconds(5000)});
    PlatformReply reply = client.Get("/version.txt", {});
    if (!reply.answered || reply.status != 200) {
        data->SetInt("need_update", 0);
        Log(LogError, "[UserStateWatcher]Check Update Failed");
        return;
    }
    Log(LogDebug, "[UserStateWatcher]Check Update Latest: %s", reply.body.c_str());

    std::string text = reply.body;
    size_t end = text.find_last_not_of('\n');
    if (end != std::string::npos) text.erase(end + 1);
    auto latest = SemVer::Parse(text);
    if (!latest) {
        Log(LogWarn, "[UserStateManager]Latest version is not formatted %s",
            "semver::version::from_string invalid version.");
        return;
    }
    auto current = SemVer::Parse(ZIBU_VERSION);
    if (current && *current < *latest) {
        LogInfo("[UserStateWatcher]Need Update: %s -> %s ", ZIBU_VERSION, reply.body.c_str());
        data->SetInt("need_update", 1);
        data->SetString("latest_version", latest->ToString());
        if (notify) {
            auto site = GetEndpoint(EndpointRole::Site);
            ShowToast(Utf8ToWide("检测到新版本"), Utf8ToWide("请前往项目页面下载"),
                      std::make_unique<WinToastEventHandler>(site ? site->Address() : std::string()));
        }
        return;
    }
    data->SetString("latest_version", latest->ToString());
    data->SetInt("need_update", 0);
}
