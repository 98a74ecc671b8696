// Request signing: known answers computed outside this program (Python's
// hashlib and urllib over the platform's mixin table), key extraction from
// nav replies, the web id and its cache, and the two fetches against the
// fake platform.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bilibili/PlatformAccounts.h"
#include "bilibili/WbiSign.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TestEnv.h"

namespace {

using nlohmann::json;

// Sample keys and their known mixin, with the wts value the signature answers were computed at.
constexpr char ImgKey[] = "7cd084941338484aae1ad9425b84077c";
constexpr char SubKey[] = "4932caff0ff746eab6f01bf08b70ac45";
constexpr char MixinOfKeys[] = "ea1db124af3c7062474693fa704f4ff8";
constexpr int64_t SignTime = 1702204169;

// Builds a nav reply with data.wbi_img.img_url and sub_url; code defaults to 0.
std::string NavReply(const std::string& imgUrl, const std::string& subUrl, int code = 0)
{
    return json{{"code", code}, {"data", {{"wbi_img", {{"img_url", imgUrl}, {"sub_url", subUrl}}}}}}.dump();
}

// A fixed clock and a scripted web id for the process-wide cache.
class SigningTest : public ::testing::Test {
protected:
    // The cache is process-wide. Its clock and fetcher are replaced with lambdas that read this
    // fixture's members, so tests steer time and answers through now and webId and count calls in
    // fetches.
    void SetUp() override
    {
        WebIdCache::Instance().Reset();
        WebIdCache::Instance().SetClock([this] { return now; });
        WebIdCache::Instance().SetFetcher([this] {
            ++fetches;
            return webId;
        });
    }
    // The lambdas capture this, so they must be replaced before the fixture is destroyed. The real
    // clock in seconds and the real FetchWebId are put back.
    void TearDown() override
    {
        WebIdCache::Instance().Reset();
        WebIdCache::Instance().SetClock([] { return static_cast<int64_t>(std::time(nullptr)); });
        WebIdCache::Instance().SetFetcher([] { return FetchWebId(); });
    }
    // It starts at SignTime so the signatures match the known answers.
    int64_t now = SignTime;
    // nullopt stands for a failed fetch.
    std::optional<std::string> webId;
    int fetches = 0;
};

}  // namespace

TEST(Md5HexTest, KnownAnswers)
{
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},     {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},  {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"子布", "3e0778237f604c4efc7920d59c337e8e"},
    };
    // Digests are 32 lowercase hex digits over the UTF-8 bytes of the text, so the empty text and
    // the two-character Chinese text are both covered.
    for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
}

TEST(MixinKeyTest, KnownAnswers)
{
    EXPECT_EQ(GetMixinKey(ImgKey, SubKey), MixinOfKeys);
    // Every index of the table shows in a text whose characters name their
    // own position.
    std::string positions = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/";
    // The 64 characters are split 32 and 32 like the img and sub keys. Each character of the
    // result names the position in the joined text that the table picks for that output place.
    EXPECT_EQ(GetMixinKey(positions.substr(0, 32), positions.substr(32)), "KLi2R8nwfOavW3JzrH5Nx9GjtseDcCFd");
}

// Keys come out sorted (bar, foo, zab) and values are percent-encoded per UTF-8 byte with
// uppercase hex. Numbers and booleans are written as JSON text, and an empty value still gives
// "key=".
TEST(QueryStringTest, EscapesEveryByteButTheUnreserved)
{
    struct Case {
        json params;
        const char* query;
    } cases[] = {
        {json::object(), ""},
        {{{"mid", "123"}}, "mid=123"},
        {{{"zab", 1702204169}, {"foo", "one two&three/四"}, {"bar", "514"}},
         "bar=514&foo=one%20two%26three%2F%E5%9B%9B&zab=1702204169"},
        {{{"a", "AZaz09-._~"}, {"b", true}, {"c", "%+="}}, "a=AZaz09-._~&b=true&c=%25%2B%3D"},
        {{{"mid", 2}, {"w_webid", ""}}, "mid=2&w_webid="},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildQueryString(c.params), c.query) << c.params.dump();
}

// WbiSign writes w_webid and wts into the params it is given, as the query built afterwards shows,
// and returns the signature. A failed web id fetch signs with an empty w_webid.
TEST_F(SigningTest, SignatureKnownAnswers)
{
    struct Case {
        json params;
        std::optional<std::string> webId;
        const char* query;
        const char* signature;
    } cases[] = {
        {{{"mid", "123"}}, std::nullopt, "mid=123&w_webid=&wts=1702204169", "f0d26e769287f79520ceb7ef1c14bb09"},
        {{{"mid", "123"}}, "abc.def-1", "mid=123&w_webid=abc.def-1&wts=1702204169", "f4bd39dba3ea621a069fe102aae27a6a"},
        {{{"foo", "one two&three/四"}, {"bar", "514"}},
         std::nullopt,
         "bar=514&foo=one%20two%26three%2F%E5%9B%9B&w_webid=&wts=1702204169",
         "73657d8c5ee549a9e7b66618baa3f0bd"},
    };
    // Case is taken non-const because WbiSign changes params. The reset makes each case fetch its
    // own web id instead of reusing the previous case's.
    for (Case& c : cases) {
        WebIdCache::Instance().Reset();
        webId = c.webId;
        EXPECT_EQ(WbiSign(c.params, MixinOfKeys), c.signature) << c.query;
        EXPECT_EQ(BuildQueryString(c.params), c.query);
    }
}

TEST_F(SigningTest, RequestTargets)
{
    WbiConfig keys{ImgKey, SubKey};
    // The path prefix already ends in "?", and w_rid comes after the signed query. It equals the
    // first known answer because the params, time and empty web id are the same.
    EXPECT_EQ(BuildRequestTarget("/x/space/wbi/acc/info?", {{"mid", "123"}}, &keys),
              "/x/space/wbi/acc/info?mid=123&w_webid=&wts=1702204169&w_rid=f0d26e769287f79520ceb7ef1c14bb09");
    // No keys: the same parameters go out unsigned, and nothing is fetched.
    EXPECT_EQ(BuildRequestTarget("/x/space/wbi/acc/info?", {{"mid", "123"}}, nullptr), "/x/space/wbi/acc/info?mid=123");
    // Only the signed call fetched. With null keys, no web id or wts is added.
    EXPECT_EQ(fetches, 1);
}

// A cached web id lasts 72000 s inclusive. From 73001 it expires at 145001, so the step at 145002
// fetches. A failure stores the empty text but does not count as cached, so the next signing
// fetches again.
TEST_F(SigningTest, WebIdCacheRefreshes)
{
    struct Step {
        int64_t at;
        std::optional<std::string> fetchAnswer;
        bool fetched;
        const char* used;
    } steps[] = {
        {1000, "first", true, "first"},                                       // the first signing fetches
        {73000, "second", false, "first"},                                    // exactly 72000 s later: still good
        {73001, "second", true, "second"},                                    // one second more: fetched again
        {73002, "third", false, "second"}, {145002, std::nullopt, true, ""},  // a failed fetch empties it...
        {145003, std::nullopt, true, ""},                                     // ...and every signing tries again
        {145004, "back", true, "back"},    {145005, "later", false, "back"},
    };
    for (const Step& step : steps) {
        now = step.at;
        webId = step.fetchAnswer;
        int before = fetches;
        json params{{"mid", "1"}};
        WbiSign(params, MixinOfKeys);
        EXPECT_EQ(fetches - before, step.fetched ? 1 : 0) << "at " << step.at;
        EXPECT_EQ(params["w_webid"], step.used) << "at " << step.at;
        // wts follows the clock at every signing, unlike the cached web id.
        EXPECT_EQ(params["wts"], step.at);
    }
}

// A key is the text after "wbi/", up to ".png" if one follows, and the response code is not
// checked. Key lengths matter: a 31-character img key with the 32-character sub key (63 together)
// is refused, while the 35-character img key in the third row (67 together) is read.
TEST(WbiKeysTest, KeysFromNavReplies)
{
    const std::string img = "https://i0.hdslb.com/bfs/wbi/" + std::string(ImgKey) + ".png";
    const std::string sub = "https://i0.hdslb.com/bfs/wbi/" + std::string(SubKey) + ".png";
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::pair<std::string, std::string>> keys;
    } cases[] = {
        {"png files under wbi/", NavReply(img, sub), std::pair{ImgKey, SubKey}},
        {"another code, keys still read", NavReply(img, sub, -101), std::pair{ImgKey, SubKey}},
        {"no .png: the rest of the URL", NavReply("https://h/wbi/" + std::string(ImgKey) + "xyz", sub),
         std::pair{std::string(ImgKey) + "xyz", std::string(SubKey)}},
        {".png before wbi/: the rest of the URL", NavReply("https://h/a.png/wbi/" + std::string(ImgKey), sub),
         std::pair{ImgKey, SubKey}},
        {"no wbi/", NavReply("https://h/bfs/" + std::string(ImgKey) + ".png", sub), std::nullopt},
        {"63 characters together", NavReply("https://h/wbi/" + std::string(ImgKey).substr(1) + ".png", sub),
         std::nullopt},
        {"sub_url missing", json{{"data", {{"wbi_img", {{"img_url", img}}}}}}.dump(), std::nullopt},
        {"img_url not text", json{{"data", {{"wbi_img", {{"img_url", 5}, {"sub_url", sub}}}}}}.dump(), std::nullopt},
        {"data null", R"({"code":0,"data":null})", std::nullopt},
        {"an HTML page", "<html><body>502 Bad Gateway</body></html>", std::nullopt},
        {"a truncated body", NavReply(img, sub).substr(0, 40), std::nullopt},
    };
    for (const Case& c : cases) {
        auto keys = ParseWbiKeys(c.body);
        ASSERT_EQ(keys.has_value(), c.keys.has_value()) << c.what;
        if (keys) {
            EXPECT_EQ(keys->imgKey, c.keys->first) << c.what;
            EXPECT_EQ(keys->subKey, c.keys->second) << c.what;
        }
    }
}

TEST(WebIdTest, WebIdFromSpacePages)
{
    // A plain script comes before the render-data script, so the parser must pick the script by
    // its id.
    auto page = [](const std::string& script) {
        return "<html><head><script>var a=1;</script>\n<script id=\"__RENDER_DATA__\" type=\"application/json\">" +
               script + "</script></head></html>";
    };
    const std::string encoded =
        "%7B%22access_id%22%3A%22b9e1c2%2Bx%22%2C%22n%22%3A1%7D";  // {"access_id":"b9e1c2+x","n":1}
    struct Case {
        const char* what;
        std::string html;
        std::optional<std::string> webId;
    } cases[] = {
        {"percent-encoded JSON", page(encoded), "b9e1c2+x"},
        {"a plus sign stays", page("%7B%22access_id%22%3A%22a+b%22%7D"), "a+b"},
        {"no render data", "<html><script>{}</script></html>", std::nullopt},
        {"a line break inside", page("%7B%22access_id%22%3A\n%22x%22%7D"), std::nullopt},
        {"a broken escape", page("%7B%22access_id%22%3A%22x%2"), std::nullopt},
        {"not JSON", page("access_id%3Dx"), std::nullopt},
        {"access_id not text", page("%7B%22access_id%22%3A5%7D"), std::nullopt},
        {"access_id missing", page("%7B%7D"), std::nullopt},
        // A page of a megabyte and more, on one line, read in one pass.
        {"render data of a megabyte",
         page("%7B%22pad%22%3A%22" + std::string(1 << 20, 'x') + "%22%2C%22access_id%22%3A%22w1%22%7D"), "w1"},
        {"a megabyte page that never closes the script",
         "<script id=\"__RENDER_DATA__\" type=\"application/json\">" + std::string(1 << 20, '%'), std::nullopt},
        {"the first script broken by a line, the second taken",
         "<script id=\"__RENDER_DATA__\" type=\"application/json\">%7B\n</script>" + page(encoded), "b9e1c2+x"},
        {"many opening tags, none closed on its line",
         [] {
             // Each of the 20000 lines opens the tag and ends without closing it. The only closing
             // tag sits alone on the last line, so no match is expected.
             std::string html;
             for (int i = 0; i < 20000; ++i) html += "<script id=\"__RENDER_DATA__\" type=\"application/json\">x\n";
             return html + "</script>";
         }(),
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseWebId(c.html), c.webId) << c.what;
}

TEST(WbiFetchTest, KeysAndWebIdFromTheFakePlatform)
{
    // The fetches run with the test data folder in use, and the headers they send are checked
    // below.
    testenv::UseDataFolder();
    FakePlatform platform;
    const std::string img = "https://i0.hdslb.com/bfs/wbi/" + std::string(ImgKey) + ".png";
    const std::string sub = "https://i0.hdslb.com/bfs/wbi/" + std::string(SubKey) + ".png";
    // Code -101 in the nav body still yields keys, as ParseWbiKeys showed.
    platform.Script("/x/web-interface/nav", FakePlatform::Json(NavReply(img, sub, -101)));
    platform.Script("/" + SpaceAccount(),
                    FakePlatform::Status(200,
                                         "<script id=\"__RENDER_DATA__\" type=\"application/json\">"
                                         "%7B%22access_id%22%3A%22web-7%22%7D</script>",
                                         "text/html"));

    auto keys = FetchWbiKeys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->imgKey, ImgKey);
    EXPECT_EQ(keys->subKey, SubKey);
    EXPECT_EQ(FetchWebId(), "web-7");

    // The request list is read before the failure scripts, so it holds just the two successful
    // fetches.
    auto requests = platform.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Header("cookie"), "SESSDATA=kdjfhgkdjfhg");
        EXPECT_EQ(request.Header("User-Agent").size(), 114u);
        // Both fetches carry the same cookie, a User-Agent of 114 characters and a Referer of the
        // platform address plus "/".
        EXPECT_EQ(request.Header("Referer"), platform.Address() + "/");
    }

    // A 500 status with a valid body still gives no keys, so the status is checked and not only
    // the body.
    platform.Script("/x/web-interface/nav", FakePlatform::Status(500, NavReply(img, sub)));
    EXPECT_FALSE(FetchWbiKeys());
    // A reply dropped before it arrives also gives no keys.
    platform.Script("/x/web-interface/nav", FakePlatform::Json(NavReply(img, sub)).Dropped());
    EXPECT_FALSE(FetchWbiKeys());
    platform.Script("/" + SpaceAccount(), FakePlatform::Status(404, "gone", "text/html"));
    EXPECT_EQ(FetchWebId(), std::nullopt);
}
