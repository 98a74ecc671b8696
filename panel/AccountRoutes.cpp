// The account routes: QR-code login through the passport host, the account
// read with the stored cookies, logout and the consent to share account data.
// The passport client is shared by three routes (the library runs its
// requests one at a time); the pending QR key has its own lock. Cookies, the
// CSRF token and the login URL, which carries the cookies, are never logged.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/Log.h"
#include "bilibili/JsonRead.h"
#include "bilibili/PlatformClient.h"
#include "bilibili/PlatformText.h"
#include "bilibili/UserStateManager.h"
#include "bilibili/WbiSign.h"
#include "game/BuffManager.h"
#include "panel/PanelServer.h"
#include "panel/PanelShell.h"
#include "state/DataManager.h"

namespace {

const char* const AccountUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/128.0.0.0 "
    "Safari/537.36";

void AnswerJson(httplib::Response& res, const nlohmann::json& answer)
{
    res.set_content(answer.dump(), "application/json");
}

// The signing keys of the account watcher, when it holds them. Before the
// watcher has started, or without keys, the account request goes unsigned,
// which the platform also answers.
std::shared_ptr<const WbiConfig> AccountSigningKeys()
{
    if (std::shared_ptr<PanelShell> app = FindPanelShell()) {
        if (UserStateManager* users = app->GetUserStateManager()) return users->GetWbiConfig();
    }
    return nullptr;
}

// The cookie string of a confirmed login: the query of its URL (the whole URL
// when it has none), pairs joined by ";" instead of "&", values as the URL
// carries them.
std::string CookiesOfLoginUrl(const std::string& url)
{
    size_t query = url.find('?');
    std::string cookies = query == std::string::npos ? url : url.substr(query + 1);
    std::replace(cookies.begin(), cookies.end(), '&', ';');
    return cookies;
}

// The login URL of a poll's reply when it confirms the login, nullopt while
// the code is not confirmed. Whatever the status: the platform tells the poll
// states in the body. A reply that cannot be read throws (the route answers
// 500 with the exception's text); JsonReadError's texts name keys only.
std::optional<std::string> ConfirmedLoginUrl(const std::string& replyBody)
{
    nlohmann::json body = ParseJsonBody(replyBody);
    if (HasMember(body, "data") && !body["data"].is_null() && !body["data"].is_object())
        throw JsonReadError("\"data\" is not an object");
    const bool confirmed = HasMember(body, "data") && HasMember(body["data"], "code") &&
                           body["data"]["code"].is_number() && body["data"]["code"] == 0;
    if (!confirmed) return std::nullopt;
    return ReadText(body["data"], "url");
}

}  // namespace

void PanelServer::OnGetAccount(const httplib::Request&, httplib::Response& res)
{
    DataManager* data = DataManager::GetInstance();
    std::string cookies = data->GetString("cookies", "");
    if (cookies.empty()) {
        AnswerJson(res, {{"login", false}});
        return;
    }
    nlohmann::json answer = {
        {"login", true},
        {"info",
         {{"level", BuffManager::GetInstance()->GetMedalLevel()}, {"confirm", data->GetInt("data-share", 0) == 1}}}};
    std::string_view userId = FindCookieValue(cookies, "DedeUserID", IsAsciiDigit);
    if (userId.empty() || !IsAccountId(userId)) {
        // The account goes into the request: a cookie that names none is no
        // login that can be read.
        if (!userId.empty()) Log(LogWarn, "[PanelServer]The cookies' DedeUserID is not an account number");
        answer["login"] = false;
        AnswerJson(res, answer);
        return;
    }
    std::string uid(userId);
    data->SetString("uid", uid);

    std::shared_ptr<const WbiConfig> keys = AccountSigningKeys();
    std::string target = BuildRequestTarget("/x/space/wbi/acc/info?", {{"mid", uid}}, keys.get());
    PlatformClient client(EndpointRole::Api);
    PlatformReply reply = client.Get(target, {{"cookie", cookies}, {"user-agent", AccountUserAgent}});
    if (!reply.answered || reply.status != 200) {
        LogInfo("[PanelServer]Fetch account info failed");
        res.status = 500;
        return;
    }
    // Not JSON, or no integer "code": the server answers 500.
    nlohmann::json body = ParseJsonBody(reply.body);
    int64_t code = ReadInt(body, "code");
    if (code == 0 && HasMember(body, "data")) {
        try {
            std::string name = ReadText(body["data"], "name");
            answer["info"]["uname"] = name;
            answer["info"]["uid"] = uid;
        } catch (const JsonReadError& e) {
            LogInfo("[PanelServer]Exception: %s", e.what());
        }
        AnswerJson(res, answer);
        return;
    }
    LogInfo("[PanelServer]Fetch account info failed with code %lld", static_cast<long long>(code));
    res.status = 500;
}

void PanelServer::OnGetLoginQrCode(const httplib::Request&, httplib::Response& res)
{
    // No client (a malformed endpoint setting, logged) counts as no answer.
    std::optional<httplib::Result> reply;
    if (m_passportClient) reply = m_passportClient->Get("/x/passport-login/web/qrcode/generate");
    if (!reply || !*reply) {
        Log(LogWarn, "[PanelServer]Get QrCode failed");
        return;
    }
    if ((*reply)->status != 200) {
        Log(LogWarn, "[PanelServer]Get QrCode failed %d", (*reply)->status);
        return;
    }
    nlohmann::json body = ParseJsonBody((*reply)->body);
    const nlohmann::json& data = Member(body, "data");
    std::string key = ReadText(data, "qrcode_key");
    {
        std::lock_guard lock(m_qrMutex);
        m_pendingQrKey = key;
    }
    AnswerJson(res, {{"url", data.contains("url") ? data["url"] : nlohmann::json()}});
}

void PanelServer::OnGetLoginQrStatus(const httplib::Request&, httplib::Response& res)
{
    std::string key;
    {
        std::lock_guard lock(m_qrMutex);
        key = m_pendingQrKey;
    }
    // The key comes from the platform's reply; encoded, it can only ever be
    // the value of this one parameter.
    std::string target = BuildRequestTarget("/x/passport-login/web/qrcode/poll?", {{"qrcode_key", key}}, nullptr);
    std::optional<httplib::Result> reply;
    if (m_passportClient) reply = m_passportClient->Get(target);
    if (!reply || !*reply) {
        AnswerJson(res, {{"success", false}});
        return;
    }
    // An unreadable reply still answers as the exception does (500 with its
    // text in the header): the page tells it from a login not stored by that
    // header and polls on, since a later reply may well be read.
    std::optional<std::string> url;
    try {
        url = ConfirmedLoginUrl((*reply)->body);
    } catch (const nlohmann::json::parse_error&) {
        // The parser's text quotes the body, which may hold the login URL.
        Log(LogWarn, "[PanelServer]Poll QrCode failed %d: the reply is not JSON", (*reply)->status);
        throw;
    } catch (const JsonReadError& e) {
        Log(LogWarn, "[PanelServer]Poll QrCode failed %d: %s", (*reply)->status, e.what());
        throw;
    }
    if (!url) {
        AnswerJson(res, {{"success", false}});
        return;
    }
    // A login that is not stored is none: no buffs of it, and the page says
    // that it was not saved.
    if (!DataManager::GetInstance()->SetString("cookies", CookiesOfLoginUrl(*url))) {
        res.status = 500;
        return;
    }
    // The buffs of the new account, before the page asks for the profile.
    BuffManager::GetInstance()->UpdateBuffs();
    AnswerJson(res, {{"success", true}});
}

void PanelServer::OnLogout(const httplib::Request&, httplib::Response& res)
{
    DataManager* data = DataManager::GetInstance();
    std::string cookies = data->GetString("cookies", "");
    // The local login ends first, whatever the platform will say, and also
    // when the cookies hold no token to tell the platform with: the user asked
    // to be logged out here. A store that cannot be written keeps the login,
    // and the platform is not told: the login the page then says is kept
    // must still work.
    if (!data->SetString("cookies", "")) {
        res.status = 500;
        return;
    }
    std::string_view csrf = FindCookieValue(cookies, "bili_jct", IsLowerAlnum);
    if (csrf.empty()) {
        Log(LogError, "[PanelServer]bili_jct not found");
        return;
    }
    if (!m_passportClient || !IsSafeHeaderValue(cookies)) return;
    httplib::Headers headers = {{"cookie", cookies}};
    httplib::Result reply = m_passportClient->Post("/login/exit/v2", headers, "biliCSRF=" + std::string(csrf),
                                                   "application/x-www-form-urlencoded");
    if (!reply || reply->status != 200) return;
    nlohmann::json body = nlohmann::json::parse(reply->body, nullptr, false);
    auto code = body.is_object() ? body.find("code") : body.end();
    if (body.is_discarded() || !body.is_object() || code == body.end() || !code->is_number()) {
        Log(LogError, "[PanelServer]Parse logout failed: %s", reply->body.c_str());
    } else if (*code == 0) {
        LogInfo("[PanelServer]Logout successed");
    } else {
        Log(LogWarn, "[PanelServer]Logout failed but still reset cookies");
    }
}

void PanelServer::OnPostAccountShare(const httplib::Request&, httplib::Response&)
{
    DataManager::GetInstance()->SetInt("data-share", 1);
}
