// Signing of the platform's "WBI" queries: the two keys handed out by the nav
// reply, the mixin key made from them, the web id of a user space page (cached
// for 20 hours), the query text and its MD5 signature. Any thread; the web-id
// cache is serialized. MD5 through OpenSSL's EVP interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/Clock.h"

// The two signing keys, fetched once at start-up and never changed.
struct WbiConfig {
    std::string imgKey;
    std::string subKey;
};

// GET "/x/web-interface/nav" on the main API host; the keys, or none when
// the request or its reply fails. Waits for the request.
std::shared_ptr<WbiConfig> FetchWbiKeys();
// The keys of a nav reply body, or none (not JSON, a field missing or not
// text, a URL without "wbi/", keys shorter than 64 characters together).
std::optional<WbiConfig> ParseWbiKeys(const std::string& body);

// The 32-character mixin key. The keys must hold 64 characters together.
std::string GetMixinKey(const std::string& imgKey, const std::string& subKey);
// Adds "w_webid" and "wts" to `params` and returns the signature (32
// lower-case hex digits) of their query text followed by `mixinKey`.
std::string WbiSign(nlohmann::json& params, const std::string& mixinKey);
// key=value pairs in key order, joined with "&"; values percent-encoded
// (every byte but A-Z a-z 0-9 - . _ ~, upper-case hex).
std::string BuildQueryString(const nlohmann::json& params);
// The MD5 digest of the bytes of `text`, 32 lower-case hex digits.
std::string Md5Hex(const std::string& text);

// `path` (ending in "?") followed by the query of `params`: signed with
// "&w_rid=" when `keys` is given, plain otherwise.
std::string BuildRequestTarget(const std::string& path, nlohmann::json params, const WbiConfig* keys);

// GET the space page of the fixed account and read its web id ("access_id"
// of the "__RENDER_DATA__" script), or none.
std::optional<std::string> FetchWebId();
// The web id in a space page's HTML, or none.
std::optional<std::string> ParseWebId(const std::string& html);

// The process-wide web-id cache behind WbiSign: fetched at the first signing,
// again when it is more than 72000 s old, and at every signing while fetches
// fail. Callers that find a fetch under way wait for it and use its result.
class WebIdCache {
public:
    using Fetcher = std::function<std::optional<std::string>()>;

    static WebIdCache& Instance();

    // The web id to sign with ("" when none), refreshed by the rule above,
    // and the time of that moment (seconds since 1970).
    struct Reading {
        std::string webId;
        int64_t now = 0;
    };
    Reading Read();

    // Seams for tests: the wall clock and the fetch; Reset empties the cache.
    void SetClock(SecondsClock clock);
    void SetFetcher(Fetcher fetcher);
    void Reset();

private:
    WebIdCache();

    std::mutex m_mutex;  // held across a fetch
    std::optional<std::string> m_webId;
    int64_t m_fetchTime = 0;
    SecondsClock m_clock;
    Fetcher m_fetcher;
};
