/*
 * Polls one account for the watcher thread. The first successful poll reads its name and live
 * room. Each later poll reads the post feed and then the live room, and queues an event for a
 * newer post or a live start. The name, title and room id sit in m_state, guarded by the manager's
 * mutex. m_lastPostTime, m_isLive and m_initialised are touched only by polls. Every request goes
 * through the shared WatcherClients, whose Close makes later requests fail at once without a
 * reply.
 */
#include "bilibili/UserStateWatcher.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/EventSink.h"
#include "base/Log.h"
#include "bilibili/JsonRead.h"
#include "bilibili/WbiSign.h"

namespace {

using nlohmann::json;

constexpr char LiveRecommendation[] = "DYNAMIC_TYPE_LIVE_RCMD";

int64_t PublishTime(const json& item)
{
    // A missing member makes ReadInt or Member throw, and ReadFeed's catch handles that.
    return ReadInt(Member(Member(item, "modules"), "module_author"), "pub_ts");
}

// The first item from `from` on that is no live recommendation.
std::optional<size_t> FirstPost(const json& items, size_t from)
{
    // Returns none for an empty feed or one made only of live recommendations.
    for (size_t i = from; i < items.size(); ++i)
        if (ReadText(items[i], "type") != LiveRecommendation) return i;
    return std::nullopt;
}

}  // namespace

PlatformReply WatcherClients::Get(EndpointRole role, const std::string& target, const PlatformHeaders& headers)
{
    // The reply is marked unanswered, so a poll during shutdown reports replied as false.
    if (m_closed) return PlatformReply{false, 0, {}, "closed"};
    return (role == EndpointRole::Live ? m_live : m_api).Get(target, headers);
}

void WatcherClients::Close()
{
    // The flag is set before the abort, so a request that starts between the two is refused
    // instead of running to its end.
    m_closed = true;
    Abort();
}

void WatcherClients::Abort()
{
    m_api.Abort();
    m_live.Abort();
}

UserStateWatcher::UserStateWatcher(std::string uid, UserAgentSource userAgent, std::shared_ptr<WbiConfig> keys,
                                   WatcherClients& clients, std::mutex& stateMutex)
    : m_uid(std::move(uid)), m_userAgent(std::move(userAgent)), m_keys(std::move(keys)), m_clients(clients),
      m_stateMutex(stateMutex)
{
    m_state.uid = m_uid;
}

UserState UserStateWatcher::SnapshotState()
{
    std::lock_guard lock(m_stateMutex);
    return m_state;
}

PlatformReply UserStateWatcher::Get(EndpointRole role, const std::string& target, const PlatformHeaders& headers)
{
    PlatformReply reply = m_clients.Get(role, target, headers);
    // Only a missing reply clears the flag. Error statuses and bad bodies keep it set.
    if (!reply.answered) m_replied = false;
    return reply;
}

UserStateWatcher::Poll UserStateWatcher::Update(std::deque<UserStateEvent>& events, const std::string& cookies)
{
    // The flag is reset at the start of every poll, so it describes this poll only.
    m_replied = true;
    try {
        PlatformHeaders headers{{"cookie", cookies}, {"User-Agent", m_userAgent ? m_userAgent() : std::string()}};
        if (!m_initialised) {
            FetchBasicInfo(headers);
            if (!m_initialised) return {NotInitialised, m_replied};
        }
        if (!ReadFeed(events, headers)) return {Refused, m_replied};
        ReadLiveRoom(events, headers);
    } catch (const std::exception& e) {
        Log(LogError, "[UserStateWatcher][%s]Poll failed: %s", m_uid.c_str(), e.what());
    } catch (...) {
        Log(LogError, "[UserStateWatcher][%s]Poll failed", m_uid.c_str());
    }
    return {Done, m_replied};
}

void UserStateWatcher::FetchBasicInfo(const PlatformHeaders& headers)
{
    PlatformReply reply = Get(
        EndpointRole::Api, BuildRequestTarget("/x/space/wbi/acc/info?", json{{"mid", m_uid}}, m_keys.get()), headers);
    if (!reply.answered || reply.status != 200) {
        LogInfo("[UserStateWatcher][%s]BasicInfo Failed", m_uid.c_str());
        return;
    }
    try {
        json body = ParseJsonBody(reply.body);
        int64_t code = ReadInt(body, "code");
        if (code != 0 || !HasMember(body, "data")) {
            LogInfo("[UserStateWatcher][%s]BasicInfo Failed with code %" PRId64, m_uid.c_str(), code);
            return;
        }
        const json& data = body["data"];
        std::string name = ReadText(data, "name");
        {
            std::lock_guard lock(m_stateMutex);
            m_state.name = name;
        }
        // A null "live_room" is an account without one, as a missing one is.
        if (HasMember(data, "live_room") && !data["live_room"].is_null()) {
            const json& room = data["live_room"];
            std::string title = ReadText(room, "title");
            int64_t roomId = ReadInt(room, "roomid");
            // The room id is rejected if it does not fit 32 bits. The whole basic info then fails,
            // and the next poll tries again.
            if (roomId < INT32_MIN || roomId > INT32_MAX) throw JsonReadError("\"roomid\" is out of range");
            std::lock_guard lock(m_stateMutex);
            m_state.title = title;
            // The id goes into a request's link: only a plain number counts.
            m_state.roomId = roomId > 0 ? std::to_string(roomId) : std::string();
        }
        // This is reached only after the name and room were read without error. Any failure leaves
        // the next poll to fetch the basic info again.
        m_initialised = true;
        PublishEvent("NOTIFY_UPDATE");
    } catch (const std::exception& e) {
        LogInfo("[UserStateWatcher][%s]BasicInfo Failed %s", m_uid.c_str(), e.what());
    }
}

bool UserStateWatcher::ReadFeed(std::deque<UserStateEvent>& events, const PlatformHeaders& headers)
{
    PlatformReply reply = Get(EndpointRole::Api, "/x/polymer/web-dynamic/v1/feed/space?host_mid=" + m_uid, headers);
    if (!reply.answered || reply.status != 200) {
        LogInfo("[UserStateWatcher][%s]Fetch Dynamic Failed", m_uid.c_str());
        // A request without a reply or a non-200 status still returns true, so the live room is
        // read anyway.
        return true;
    }
    try {
        json body = ParseJsonBody(reply.body);
        int64_t code = ReadInt(body, "code");
        if (code != 0 || !HasMember(body, "data")) {
            LogInfo("[UserStateWatcher][%s]Fetch dynamic failed %" PRId64, m_uid.c_str(), code);
            // Only code -352 gives false. Other error codes let the live room be read.
            return code != -352;
        }
        const json& items = Member(body["data"], "items");
        if (!items.is_array()) throw JsonReadError("\"items\" is not a list");

        // The first item that is no live recommendation; a pinned first post
        // ("module_tag") gives way to the next such item, when there is one.
        std::optional<size_t> chosen = FirstPost(items, 0);
        // Example: items[0] is a pinned post at time 100 and items[1] is a post at time 200. The
        // chosen index becomes 1. If no later post exists, the pinned post stays chosen.
        if (chosen == 0u) {
            const json& modules = Member(items[0], "modules");
            if (modules.is_object() && modules.contains("module_tag")) {
                if (auto later = FirstPost(items, 1)) chosen = later;
            }
        }
        if (items.empty()) throw JsonReadError("the feed holds no item");
        int64_t newest = PublishTime(items[0]);
        // The first two items are both considered, because a pinned old post can sit above the
        // newest one. In the example above, newest is 200.
        if (items.size() > 1) newest = std::max(newest, PublishTime(items[1]));

        if (!chosen) {
            Log(LogError, "[UserStateWatcher][%s]No valid dynamic", m_uid.c_str());
            m_lastPostTime = newest;
            // The live room is read all the same.
            return true;
        }
        const json& item = items[*chosen];
        std::string postId = ReadText(item, "id_str");
        const json& dynamic = Member(Member(item, "modules"), "module_dynamic");
        std::string text = ReadText(item, "type") == "DYNAMIC_TYPE_AV"
                               ? ReadText(Member(Member(dynamic, "major"), "archive"), "title")
                               : ReadText(Member(dynamic, "desc"), "text");
        // Only a chosen post that is itself newer than the last one seen is
        // news: a newer live recommendation above an old post is not. The
        // chosen post counts as seen, so it is announced once.
        int64_t chosenTime = PublishTime(item);
        // The first successful read finds m_lastPostTime at 0 and only records a baseline, so
        // posts that were already there raise no event.
        if (m_lastPostTime != 0 && chosenTime > m_lastPostTime)
            events.push_back(UserStateEvent{1, SnapshotState(), postId, text});
        // The mark never falls below the chosen post's time. An announced post is therefore not
        // announced again.
        m_lastPostTime = std::max(newest, chosenTime);
    } catch (const std::exception& e) {
        LogInfo("[UserStateWatcher][%s]Parse dynamic failed %s", m_uid.c_str(), e.what());
    }
    return true;
}

void UserStateWatcher::ReadLiveRoom(std::deque<UserStateEvent>& events, const PlatformHeaders& headers)
{
    bool hasRoom = false;
    {
        std::lock_guard lock(m_stateMutex);
        hasRoom = !m_state.roomId.empty();
    }
    if (!hasRoom) {
        LogInfo("[UserStateWatcher][%s]No room id", m_uid.c_str());
        return;
    }
    PlatformReply reply =
        Get(EndpointRole::Live, BuildRequestTarget("/room/v1/Room/getRoomInfoOld?", json{{"mid", m_uid}}, m_keys.get()),
            headers);
    if (!reply.answered || reply.status != 200) {
        Log(LogDebug, "[UserStateWatcher]Fetch room info failed");
        return;
    }
    try {
        json body = ParseJsonBody(reply.body);
        int64_t code = ReadInt(body, "code");
        if (code != 0 || !HasMember(body, "data")) return;
        const json& data = body["data"];
        if (!data.is_object()) throw JsonReadError("\"data\" is not an object");
        int64_t liveStatus = ReadInt(data, "liveStatus");
        std::string title = ReadText(data, "title");
        {
            std::lock_guard lock(m_stateMutex);
            m_state.title = title;
        }
        // An event is raised only when the room changes from not live to live. m_isLive starts
        // false, so a room that is already live on the first read raises one event.
        if (!m_isLive && liveStatus == 1) events.push_back(UserStateEvent{0, SnapshotState(), {}, {}});
        m_isLive = liveStatus == 1;
    } catch (const std::exception& e) {
        LogInfo("[UserStateWatcher]Parse room info failed %s", e.what());
    }
}
