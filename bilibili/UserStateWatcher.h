// One watched account of the platform: learns its display name and live room
// once, then on every poll reads its post feed for a new post and its live
// room for a live start, and queues an event for each. Watcher thread only,
// but for the state, which the manager copies under its mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bilibili/PlatformClient.h"

struct WbiConfig;

struct UserState {
    std::string uid;
    std::string roomId;  // decimal digits; empty until known
    std::string name;
    std::string title;  // the live room's title
};

struct UserStateEvent {
    int32_t kind = 0;  // 0 the live room went live, 1 a new post
    UserState state;
    std::string postId;
    std::string text;
};

// The watcher thread's connections, one kept alive per host, and the way to
// end them at shutdown. Get on the watcher thread; Close from any thread.
class WatcherClients {
public:
    // No reply once closed.
    PlatformReply Get(EndpointRole role, const std::string& target, const PlatformHeaders& headers);
    // Ends the request in flight and refuses every later one.
    void Close();
    // Ends the request in flight only.
    void Abort();

private:
    PlatformClient m_api{EndpointRole::Api};
    PlatformClient m_live{EndpointRole::Live};
    std::atomic<bool> m_closed{false};
};

class UserStateWatcher {
public:
    enum Result : int32_t { Done = 0, NotInitialised = 1, Refused = 2 };
    // One poll's result, and whether the platform replied to every request
    // the poll made. A reply, even an error status or an unreadable body,
    // means the platform was reached; none (a refused connection, a time-out,
    // a name that does not resolve) means the network was not.
    struct Poll {
        Result result = Done;
        bool replied = true;
        bool operator==(const Poll&) const = default;
    };
    // The user agent to send: the cookie window's capture of the moment.
    using UserAgentSource = std::function<std::string()>;

    // `uid` must be digits (the manager checks: it goes into request paths).
    // `keys` may be null (requests go unsigned); `stateMutex` guards the
    // state against the manager's copies.
    UserStateWatcher(std::string uid, UserAgentSource userAgent, std::shared_ptr<WbiConfig> keys,
                     WatcherClients& clients, std::mutex& stateMutex);

    // One poll; appends events to `events`. Never throws.
    Poll Update(std::deque<UserStateEvent>& events, const std::string& cookies);

    const std::string& Uid() const { return m_uid; }
    // A copy of the state; the caller holds the state mutex.
    UserState CopyState() const { return m_state; }
    int64_t LastPostTime() const { return m_lastPostTime; }
    bool IsLive() const { return m_isLive; }

private:
    // A request of the current poll; notes a request that got no reply.
    PlatformReply Get(EndpointRole role, const std::string& target, const PlatformHeaders& headers);
    void FetchBasicInfo(const PlatformHeaders& headers);
    // False when the feed answered -352 (the live room is not read then).
    bool ReadFeed(std::deque<UserStateEvent>& events, const PlatformHeaders& headers);
    void ReadLiveRoom(std::deque<UserStateEvent>& events, const PlatformHeaders& headers);
    UserState SnapshotState();

    const std::string m_uid;
    UserState m_state;  // written under m_stateMutex
    bool m_isLive = false;
    int64_t m_lastPostTime = 0;
    bool m_initialised = false;
    bool m_replied = true;  // the current poll's requests all got a reply
    UserAgentSource m_userAgent;
    std::shared_ptr<WbiConfig> m_keys;
    WatcherClients& m_clients;
    std::mutex& m_stateMutex;
};
