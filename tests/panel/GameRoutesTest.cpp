// The game routes against a real store: the profile, the cost and refund
// tables through the routes, the refusals that change nothing, and
// concurrent purchases whose totals add up.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>
#include <thread>
#include <vector>

#include "game/GameRules.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/panel/PanelTestSupport.h"

namespace {

using nlohmann::json;
using paneltest::Fetch;

// Gives the store key suffixes in the order that `GetAllAttributes` returns them. The first five
// are the tradable attributes, and `ReadGame` and the concurrency test index into this array by
// position.
const char* const Attributes[] = {"speed", "endurance", "strength", "will", "intellect", "exp", "buycnt"};

DataManager& Data()
{
    return *DataManager::GetInstance();
}

// Holds a snapshot of the seven attributes plus the star count. The defaulted `==` and the `<<`
// operator let whole states be compared in one assertion and printed when one fails.
struct Game {
    int speed = 0, endurance = 0, strength = 0, will = 0, intellect = 0, exp = 0, buycnt = 0, stars = 0;
    bool operator==(const Game&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Game& g)
{
    return out << "{speed " << g.speed << ", endurance " << g.endurance << ", strength " << g.strength << ", will "
               << g.will << ", intellect " << g.intellect << ", exp " << g.exp << ", buycnt " << g.buycnt
               << ", stars " << g.stars << "}";
}

// Writes every field under "attr.<name>" and the stars under "starcnt", so a test always starts
// from a fully known state and no value is left over from an earlier case.
void SetGame(const Game& g)
{
    auto store = Data().GetGameData();
    int values[] = {g.speed, g.endurance, g.strength, g.will, g.intellect, g.exp, g.buycnt};
    for (size_t i = 0; i < 7; ++i) store->PutInt(std::string("attr.") + Attributes[i], values[i]);
    store->PutInt("starcnt", g.stars);
}

Game ReadGame()
{
    auto a = Data().GetAllAttributes();
    // Index i of the attribute list matches `Attributes[i]`. A missing "starcnt" reads as 0.
    return {a[0], a[1], a[2], a[3], a[4], a[5], a[6], Data().GetInt("starcnt", 0)};
}

class GameRoutesTest : public paneltest::PanelServerTest {
protected:
    void SetUp() override
    {
        PanelServerTest::SetUp();
        SetGame({});
        // Zeroes the clothes keys and two decoy keys. "attr.cookies" and "attr." match refused
        // route targets, so `RefusedTradesChangeNothing` can check that no refused request creates
        // them.
        for (const char* key : {"clothes.current", "clothes.1.active", "clothes.2.active", "attr.cookies", "attr."})
            Data().GetGameData()->PutInt(key, 0);
    }
    // Every route that changes state raises an event, which moves this counter. Comparing it
    // before and after a request shows whether the page was told.
    uint32_t Events() { return PanelServer::GetInstance().GetEventSnapshot().counter; }
};

TEST_F(GameRoutesTest, PurchaseCostsFollowTheCountOfPointsBought)
{
    // Pairs of points bought and the cost of the next point. The cost grows with the count up to
    // 24 (38130) and stays at 53000 from 25 onward, for example 30.
    const std::pair<int, int> costs[] = {{0, 10}, {1, 15}, {2, 20}, {3, 29}, {10, 311}, {20, 9647}, {24, 38130},
                                         {25, 53000}, {30, 53000}};
    for (auto [bought, cost] : costs) {
        SCOPED_TRACE("buycnt " + std::to_string(bought));
        EXPECT_EQ(DataManager::PurchaseCost(bought), cost);
        // One short of the cost: refused, nothing changes, no event.
        SetGame({.speed = 5, .exp = cost - 1, .buycnt = bought});
        uint32_t before = Events();
        auto refused = Fetch(m_port, "POST", "/api/attr/speed");
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body, "");
        EXPECT_EQ(ReadGame(), (Game{.speed = 5, .exp = cost - 1, .buycnt = bought}));
        EXPECT_EQ(Events(), before);
        // Exactly the cost: bought.
        SetGame({.speed = 5, .exp = cost + 3, .buycnt = bought});
        EXPECT_EQ(Fetch(m_port, "POST", "/api/attr/speed").status, 200);
        EXPECT_EQ(ReadGame(), (Game{.speed = 6, .exp = 3, .buycnt = bought + 1}));
        EXPECT_EQ(PanelServer::GetInstance().GetEventSnapshot().latestLine, "data: UPDATE\n\n");
        EXPECT_NE(Events(), before);
    }
}

TEST_F(GameRoutesTest, PurchaseStopsAtTheCapOfTheStars)
{
    struct Case {
        Game before;
        int status;
        Game after;
    } cases[] = {
        {{.will = 100, .exp = 1000000}, 405, {.will = 100, .exp = 1000000}},
        {{.will = 99, .exp = 10}, 200, {.will = 100, .exp = 0, .buycnt = 1}},
        {{.will = 100, .exp = 10, .stars = 1}, 200, {.will = 101, .exp = 0, .buycnt = 1, .stars = 1}},
        {{.will = 100, .exp = 9, .stars = 1}, 400, {.will = 100, .exp = 9, .stars = 1}},
        {{.will = 110, .exp = 100, .stars = 1}, 405, {.will = 110, .exp = 100, .stars = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before));
        SetGame(c.before);
        EXPECT_EQ(Fetch(m_port, "POST", "/api/attr/will").status, c.status);
        EXPECT_EQ(ReadGame(), c.after);
    }
}

TEST_F(GameRoutesTest, RevertRefundsHalfTheLastPurchase)
{
    // Each refund is half the cost of the last purchase, rounded down. A count of 2 refunds half
    // of 15, which is 7. A count of 25 refunds half of 38130, which is 19065. From 26 onward it
    // refunds half of 53000, which is 26500.
    const std::pair<int, int> refunds[] = {{1, 5}, {2, 7}, {3, 10}, {25, 19065}, {26, 26500}, {40, 26500}};
    for (auto [bought, refund] : refunds) {
        SCOPED_TRACE("buycnt " + std::to_string(bought));
        SetGame({.strength = 4, .exp = 100, .buycnt = bought});
        EXPECT_EQ(Fetch(m_port, "DELETE", "/api/attr/strength").status, 200);
        EXPECT_EQ(ReadGame(), (Game{.strength = 3, .exp = 100 + refund, .buycnt = bought - 1}));
    }
}

TEST_F(GameRoutesTest, BuyTwiceThenRevertTakesBackTheLastCost)
{
    SetGame({.speed = 1, .will = 1, .exp = 25});
    EXPECT_EQ(Fetch(m_port, "POST", "/api/attr/speed").status, 200);  // costs 10
    EXPECT_EQ(Fetch(m_port, "POST", "/api/attr/will").status, 200);   // costs 15
    EXPECT_EQ(ReadGame(), (Game{.speed = 2, .will = 2, .exp = 0, .buycnt = 2}));
    EXPECT_EQ(Fetch(m_port, "DELETE", "/api/attr/speed").status, 200);
    // The refund always follows the last purchase made, whatever the attribute. The will purchase
    // cost 15, so taking back speed returns 7 and not half of the 10 that speed itself cost.
    EXPECT_EQ(ReadGame(), (Game{.speed = 1, .will = 2, .exp = 7, .buycnt = 1}));
}

TEST_F(GameRoutesTest, RefusedTradesChangeNothing)
{
    struct Case {
        const char* method;
        const char* target;
        Game before;
        int status;
    } cases[] = {
        // Only the five main attributes are traded.
        {"POST", "/api/attr/", {.exp = 100}, 404},
        {"POST", "/api/attr/exp", {.exp = 100}, 404},
        {"POST", "/api/attr/buycnt", {.exp = 100}, 404},
        {"POST", "/api/attr/cookies", {.exp = 100}, 404},
        {"POST", "/api/attr/Speed", {.exp = 100}, 404},
        {"POST", "/api/attr/speed%00", {.exp = 100}, 404},
        {"DELETE", "/api/attr/", {.speed = 3, .exp = 100, .buycnt = 2}, 404},
        {"DELETE", "/api/attr/exp", {.speed = 3, .exp = 100, .buycnt = 2}, 404},
        {"DELETE", "/api/attr/buycnt", {.speed = 3, .exp = 100, .buycnt = 2}, 404},
        // Nothing bought, or nothing of that attribute left: no refund.
        {"DELETE", "/api/attr/speed", {.speed = 3, .exp = 100, .buycnt = 0}, 400},
        {"DELETE", "/api/attr/speed", {.speed = 0, .exp = 100, .buycnt = 2}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        SetGame(c.before);
        uint32_t before = Events();
        auto reply = Fetch(m_port, c.method, c.target);
        EXPECT_EQ(reply.status, c.status);
        // A refusal carries an empty body and must leave the game state, the decoy keys and the
        // event counter exactly as they were.
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(ReadGame(), c.before);
        EXPECT_EQ(Data().GetInt("attr.cookies", -1), 0);
        EXPECT_EQ(Data().GetInt("attr.", -1), 0);
        EXPECT_EQ(Events(), before);
    }
}

TEST_F(GameRoutesTest, ConcurrentPurchasesNeverPayOnceAndBuyTwice)
{
    // Enough experience for exactly 8 purchases (10+15+20+29+40+56+79+111 = 360);
    // the ninth would cost 157.
    SetGame({.speed = 1, .endurance = 1, .strength = 1, .will = 1, .intellect = 1, .exp = 360 + 100});
    std::atomic<int> bought{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                // Spreads each thread's four requests over the five attributes, so that purchases
                // of different attributes also race one another.
                const char* name = Attributes[(t + i) % 5];
                int status = Fetch(m_port, "POST", std::string("/api/attr/") + name).status;
                if (status == 200) ++bought;
                else if (status == 400) ++refused;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    Game g = ReadGame();
    EXPECT_EQ(bought.load(), 8);
    EXPECT_EQ(refused.load(), 24);
    EXPECT_EQ(g.buycnt, 8);
    EXPECT_EQ(g.speed + g.endurance + g.strength + g.will + g.intellect, 5 + 8);
    EXPECT_EQ(g.exp, 100);

    // Reverting them all from several threads at once gives back half of each.
    std::vector<std::thread> reverts;
    std::atomic<int> reverted{0};
    // 40 revert requests race for the 8 purchases. Only 8 may succeed, each refunding half of its
    // own cost, so 178 returns in total.
    for (int t = 0; t < 8; ++t) {
        reverts.emplace_back([&] {
            for (const char* name : {"speed", "endurance", "strength", "will", "intellect"}) {
                if (Fetch(m_port, "DELETE", std::string("/api/attr/") + name).status == 200) ++reverted;
            }
        });
    }
    for (auto& thread : reverts) thread.join();
    g = ReadGame();
    EXPECT_EQ(reverted.load(), 8);
    EXPECT_EQ(g.buycnt, 0);
    EXPECT_EQ(g.speed + g.endurance + g.strength + g.will + g.intellect, 5);
    EXPECT_EQ(g.exp, 100 + (5 + 7 + 10 + 14 + 20 + 28 + 39 + 55));
}

TEST_F(GameRoutesTest, StarUpTakesFiftyThreeOfEachAndAlwaysTellsThePage)
{
    struct Case {
        Game before;
        Game after;
    } cases[] = {
        {{53, 53, 53, 53, 53, 7, 2, 0}, {0, 0, 0, 0, 0, 7, 2, 1}},
        {{60, 70, 80, 90, 100, 0, 0, 1}, {7, 17, 27, 37, 47, 0, 0, 2}},
        {{53, 53, 52, 53, 53, 0, 0, 0}, {53, 53, 52, 53, 53, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before));
        SetGame(c.before);
        uint32_t before = Events();
        EXPECT_EQ(Fetch(m_port, "POST", "/api/star").status, 200);
        EXPECT_EQ(ReadGame(), c.after);
        EXPECT_NE(Events(), before);
    }
}

TEST_F(GameRoutesTest, ProfileOfTheStore)
{
    SetGame({.speed = 2, .endurance = 1, .strength = 1, .will = 3, .intellect = 4, .exp = 0, .buycnt = 0});
    auto reply = Fetch(m_port, "GET", "/api/profile");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    json profile = json::parse(reply.body);
    EXPECT_EQ(profile["attributes"], (json{{"speed", 2}, {"endurance", 1}, {"strength", 1}, {"will", 3},
                                           {"intellect", 4}, {"exp", 0}, {"buycnt", 0}}));
    // The unlock list has three entries. Entry 0 is true while neither "clothes.N.active" key is
    // set, and setting "clothes.2.active" to 1 makes the third entry true.
    EXPECT_EQ(profile["clothes"], (json{{"current", 0}, {"unlock", {true, false, false}}}));
    EXPECT_EQ(profile["starcnt"], 0);
    EXPECT_TRUE(profile["buffs"].is_array());
    // Compared with what `CalcExpGain` returns for the same store, instead of a fixed number.
    EXPECT_EQ(profile["expdiff"], CalcExpGain());

    Data().SetInt("clothes.2.active", 1);
    Data().GetGameData()->PutInt("clothes.current", 2);
    Data().GetGameData()->PutInt("starcnt", 3);
    profile = json::parse(Fetch(m_port, "GET", "/api/profile").body);
    EXPECT_EQ(profile["clothes"], (json{{"current", 2}, {"unlock", {true, false, true}}}));
    EXPECT_EQ(profile["starcnt"], 3);
}

// The clothes hook of the store, recorded instead of a model.
class ClothesRoutesTest : public GameRoutesTest {
protected:
    void SetUp() override
    {
        GameRoutesTest::SetUp();
        // The test page has a file at this route's path, which a GET would
        // reach first.
        std::filesystem::remove(std::filesystem::current_path() / "resources/panel/dist/api/parts");
        // Records each clothes id the store hands to the handler. The lock is there because the
        // server calls the handler on its own threads while the test thread reads the list.
        DataManager::SetClothesHandler([this](int32_t id) {
            std::lock_guard lock(m_mutex);
            m_switched.push_back(id);
        });
    }
    void TearDown() override
    {
        DataManager::SetClothesHandler(nullptr);
        GameRoutesTest::TearDown();
    }
    std::vector<int32_t> Switched()
    {
        std::lock_guard lock(m_mutex);
        // Returns the ids recorded so far and empties the list, so each case sees only the
        // switches caused by its own request.
        return std::exchange(m_switched, {});
    }

    std::mutex m_mutex;
    std::vector<int32_t> m_switched;
};

TEST_F(ClothesRoutesTest, OnlyUnlockedClothesAreChosen)
{
    struct Case {
        const char* target;
        bool unlocked1, unlocked2;
        int status;
        // Only clothes 0, or a clothes id whose "active" key is exactly 1, can be chosen. The id
        // is read from the leading digits, so "2x" and "+2" choose 2, while "abc" and an id too
        // large for 32 bits get 500.
        int current;  // "clothes.current" after the request (1 before it)
    } cases[] = {
        {"/api/clothes/0", false, false, 200, 0},
        {"/api/clothes/1", false, true, 400, 1},
        {"/api/clothes/2", true, false, 400, 1},
        {"/api/clothes/2", false, true, 200, 2},
        {"/api/clothes/2x", false, true, 200, 2},
        {"/api/clothes/+2", false, true, 200, 2},
        {"/api/clothes/3", true, true, 400, 1},
        {"/api/clothes/-1", true, true, 400, 1},
        {"/api/clothes/4294967296", true, true, 500, 1},
        {"/api/clothes/abc", true, true, 500, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Data().GetGameData()->PutInt("clothes.current", 1);
        Data().GetGameData()->PutInt("clothes.1.active", c.unlocked1);
        // A value other than 1 does not unlock.
        Data().GetGameData()->PutInt("clothes.2.active", c.unlocked2 ? 1 : 2);
        // Drains anything recorded by an earlier case before this request is sent.
        Switched();
        const uint32_t before = Events();
        auto reply = Fetch(m_port, "POST", c.target);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(Data().GetInt("clothes.current", -1), c.current);
        if (c.status == 200) {
            EXPECT_EQ(Switched(), std::vector<int32_t>{c.current}) << "the model is asked to switch";
            EXPECT_NE(Events(), before);
        } else {
            EXPECT_TRUE(Switched().empty());
            EXPECT_EQ(Events(), before);
        }
    }
}

TEST_F(ClothesRoutesTest, PartsWithoutAModelAreAnEmptyObjectAndSwitchNothing)
{
    // With no model loaded, the parts list is the empty JSON object.
    auto reply = Fetch(m_port, "GET", "/api/parts");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, "{}");
    struct Case {
        const char* body;
        // Only an object with a string "param" and a boolean "enable" is accepted. A missing
        // field, a wrong type, null, an array, cut-off JSON or an empty body get 500. An unknown
        // part name still gets 200.
        int status;
    } cases[] = {
        {R"({"param": "ParamHat", "enable": false})", 200},
        {R"({"param": "ParamNope", "enable": true})", 200},
        {R"({"param": "ParamHat"})", 500},
        {R"({"enable": true})", 500},
        {R"({"param": "ParamHat", "enable": 1})", 500},
        {R"({"param": 7, "enable": true})", 500},
        {R"({"param": null, "enable": true})", 500},
        {R"(["ParamHat", true])", 500},
        {R"({"param": "ParamHat", "enable": tru)", 500},
        {"", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The part value is reset before each case, so that a change made by one request cannot
        // hide a change made by the next.
        Data().GetGameData()->PutFloat("part.ParamHat", 30.0f);
        const uint32_t before = Events();
        auto post = Fetch(m_port, "POST", "/api/parts", {{"Content-Type", "application/json"}}, c.body);
        EXPECT_EQ(post.status, c.status);
        EXPECT_EQ(post.body, "");
        EXPECT_EQ(Data().GetFloat("part.ParamHat", -1.0f), 30.0f);
        EXPECT_EQ(Events(), before) << "a part switch sends no event";
    }
}

TEST_F(ClothesRoutesTest, GetRoutesChangeNothing)
{
    Data().GetGameData()->PutInt("clothes.current", 2);
    Data().GetGameData()->PutInt("clothes.2.active", 1);
    Data().GetGameData()->PutFloat("part.ParamHat", 12.5f);
    SetGame({.speed = 3, .exp = 40, .buycnt = 1});
    // (No check of the events: the profile's first read starts the buff
    // worker, whose own refresh tells the page.)
    for (const char* target : {"/api/profile", "/api/parts"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Fetch(m_port, "GET", target).status, 200);
        // HEAD has to answer 200 on the same targets as GET, and like GET it must change nothing
        // in the store.
        EXPECT_EQ(Fetch(m_port, "HEAD", target).status, 200);
    }
    EXPECT_EQ(Data().GetInt("clothes.current", -1), 2);
    EXPECT_EQ(Data().GetFloat("part.ParamHat", -1.0f), 12.5f);
    EXPECT_EQ(ReadGame(), (Game{.speed = 3, .exp = 40, .buycnt = 1}));
    EXPECT_TRUE(Switched().empty());
}

}  // namespace
