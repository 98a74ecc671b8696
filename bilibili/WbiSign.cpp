/*
 * Signs query strings for the platform's WBI scheme. Keys come from the nav reply through
 * FetchWbiKeys and ParseWbiKeys, and GetMixinKey folds them into a 32-character mixin key.
 * BuildRequestTarget has WbiSign add the web id and the time, hashes the sorted, percent-encoded
 * query plus the mixin key with MD5, and appends the digest as w_rid. The web id is read from a
 * user space page through WebIdCache, a mutex-guarded singleton that refetches when the id is
 * empty or stale, so a signing call may block on a network request.
 */
#include "bilibili/WbiSign.h"

#include <openssl/evp.h>

#include <array>
#include <ctime>

#include <nlohmann/json.hpp>

#include "bilibili/JsonRead.h"
#include "bilibili/PlatformText.h"
#include "bilibili/PlatformAccounts.h"
#include "bilibili/PlatformClient.h"

namespace {

// The platform's published reorder table of its signing scheme.
constexpr std::array<uint8_t, 64> MixinTable = {
    46, 47, 18, 2,  53, 8,  23, 32, 15, 50, 10, 31, 58, 3,  45, 35, 27, 43, 5,  49, 33, 9,
    42, 19, 29, 28, 14, 39, 12, 38, 41, 13, 37, 48, 7,  16, 24, 55, 40, 61, 26, 17, 0,  1,
    60, 51, 30, 4,  22, 25, 54, 21, 56, 59, 6,  63, 57, 62, 11, 36, 20, 34, 44, 52,
};

// Seconds a fetched web id stays in use (72000 / 3600 = 20 hours). Read refetches only when the
// fetch time plus this value is strictly below the clock.
constexpr int64_t WebIdLifetime = 72000;

// The three headers of the key and web-id requests: a placeholder session,
// a fixed browser agent and the main site as Referer.
PlatformHeaders SigningHeaders()
{
    PlatformHeaders headers{
        {"cookie", "SESSDATA=kdjfhgkdjfhg"},
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/58.0.3029.110 Safari/537.3"},
    };
    // The Referer is added only when a main endpoint is configured; without one, the requests
    // carry just the two fixed headers.
    if (auto main = GetEndpoint(EndpointRole::Main)) headers.emplace_back("Referer", main->Address() + "/");
    return headers;
}

// The file name between the first "wbi/" and the first ".png" after it (the
// rest of the URL without ".png"); none without "wbi/".
std::optional<std::string> KeyFromUrl(const std::string& url)
{
    // Example: ".../wbi/abc123.png" yields "abc123". The ".png" search covers the whole URL, so a
    // ".png" that comes before "wbi/" counts as absent and everything after "wbi/" is returned.
    size_t start = url.find("wbi/");
    if (start == std::string::npos) return std::nullopt;
    start += 4;
    size_t png = url.find(".png");
    if (png == std::string::npos || png < start) return url.substr(start);
    return url.substr(start, png - start);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; "+" stays. A broken escape fails the decode.
std::optional<std::string> PercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two more characters: "%4" at the end of the text fails, while "%41"
        // becomes one byte.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = HexValue(text[i + 1]);
        int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<WbiConfig> ParseWbiKeys(const std::string& body)
{
    try {
        // Any parse or lookup failure throws, and the catch below turns it into none.
        nlohmann::json reply = ParseJsonBody(body);
        const nlohmann::json& image = Member(Member(reply, "data"), "wbi_img");
        auto imgKey = KeyFromUrl(ReadText(image, "img_url"));
        auto subKey = KeyFromUrl(ReadText(image, "sub_url"));
        if (!imgKey || !subKey) return std::nullopt;
        // The table picks up to index 63.
        if (imgKey->size() + subKey->size() < MixinTable.size()) return std::nullopt;
        return WbiConfig{*imgKey, *subKey};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<WbiConfig> FetchWbiKeys()
{
    PlatformClient client(EndpointRole::Api, PlatformClient::Options{false, std::chrono::milliseconds(5000)});
    PlatformReply reply = client.Get("/x/web-interface/nav", SigningHeaders());
    // A missing reply or any status other than 200 gives null.
    if (!reply.answered || reply.status != 200) return nullptr;
    auto keys = ParseWbiKeys(reply.body);
    if (!keys) return nullptr;
    return std::make_shared<WbiConfig>(std::move(*keys));
}

std::string GetMixinKey(const std::string& imgKey, const std::string& subKey)
{
    // Only the first 32 table entries are used, each picking one character of the joined keys. An
    // index past the joined length is skipped and gives a shorter key; ParseWbiKeys prevents this
    // by requiring 64 characters.
    std::string joined = imgKey + subKey;
    std::string mixin;
    mixin.reserve(32);
    for (size_t i = 0; i < 32; ++i) {
        size_t index = MixinTable[i];
        if (index < joined.size()) mixin += joined[index];
    }
    return mixin;
}

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A digest failure returns an empty string.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

std::string BuildQueryString(const nlohmann::json& params)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    if (!params.is_object()) return out;
    // nlohmann's object keeps its keys in ascending byte order.
    for (auto it = params.begin(); it != params.end(); ++it) {
        // Strings are used as they are; any other value becomes its JSON text, so 5 becomes "5"
        // and true becomes "true". Example: {"b":"x y","a":1} gives "a=1&b=x%20y".
        std::string value = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
        out += it.key();
        out += '=';
        for (unsigned char c : value) {
            bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_' || c == '~';
            if (plain) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0x0f];
            }
        }
        out += '&';
    }
    // Drops the trailing "&"; an empty object gives an empty string.
    if (!out.empty()) out.pop_back();
    return out;
}

std::string WbiSign(nlohmann::json& params, const std::string& mixinKey)
{
    // May block on a web-id fetch while the cache's lock is held. Both fields are written into
    // params, so they join the query in key order and are covered by the hash.
    WebIdCache::Reading reading = WebIdCache::Instance().Read();
    params["w_webid"] = reading.webId;
    params["wts"] = reading.now;
    return Md5Hex(BuildQueryString(params) + mixinKey);
}

std::string BuildRequestTarget(const std::string& path, nlohmann::json params, const WbiConfig* keys)
{
    // params is taken by value, so the caller's object never gains w_webid or wts.
    if (!keys) return path + BuildQueryString(params);
    std::string signature = WbiSign(params, GetMixinKey(keys->imgKey, keys->subKey));
    // The query is rebuilt after WbiSign added its two fields, so the text sent matches the text
    // hashed. w_rid comes last and is not itself hashed.
    return path + BuildQueryString(params) + "&w_rid=" + signature;
}

std::optional<std::string> ParseWebId(const std::string& html)
{
    try {
        std::string_view script = FindRenderData(html);
        // The render-data script is percent-encoded JSON. An absent script, a broken escape, bad
        // JSON or a missing access_id each give none.
        if (script.empty()) return std::nullopt;
        auto decoded = PercentDecode(std::string(script));
        if (!decoded) return std::nullopt;
        nlohmann::json data = ParseJsonBody(*decoded);
        return ReadText(data, "access_id");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> FetchWebId()
{
    PlatformClient client(EndpointRole::Space, PlatformClient::Options{false, std::chrono::milliseconds(5000)});
    // An unanswered or non-200 reply gives none, and WebIdCache then retries at the next signing.
    PlatformReply reply = client.Get("/" + SpaceAccount(), SigningHeaders());
    if (!reply.answered || reply.status != 200) return std::nullopt;
    return ParseWebId(reply.body);
}

WebIdCache::WebIdCache()
    : m_clock(NowSeconds), m_fetcher([] { return FetchWebId(); })
{
}

WebIdCache& WebIdCache::Instance()
{
    static WebIdCache cache;
    return cache;
}

WebIdCache::Reading WebIdCache::Read()
{
    std::lock_guard lock(m_mutex);
    int64_t now = m_clock();
    // Example: after a fetch at 1000, reads up to 73000 reuse the id and a read at 73001
    // refetches. A failed fetch leaves m_webId empty, so the next read fetches again.
    if (!m_webId || m_fetchTime == 0 || m_fetchTime + WebIdLifetime < now) {
        m_webId = m_fetcher();
        m_fetchTime = now;
        // The fetch took time; the signature carries the moment of signing.
        now = m_clock();
    }
    return Reading{m_webId.value_or(""), now};
}

void WebIdCache::SetClock(SecondsClock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

void WebIdCache::SetFetcher(Fetcher fetcher)
{
    std::lock_guard lock(m_mutex);
    m_fetcher = std::move(fetcher);
}

void WebIdCache::Reset()
{
    std::lock_guard lock(m_mutex);
    m_webId.reset();
    // Clearing the id alone already forces the next Read to fetch.
    m_fetchTime = 0;
}
