// The rules on attributes, stars and purchases, with the numbers players see.
#include <gtest/gtest.h>

#include <thread>

#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/state/StateTestSupport.h"
#include "tests/support/TestEnv.h"

namespace {

// Each test works on the instance that DataManager::GetInstance returns, over the data folder that
// testenv sets up, so Reset has to clear the keys a case relies on before the case runs.
class RulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::UseDataFolder();
        data = DataManager::GetInstance();
        store = data->GetGameData();
    }
    // Every attribute and the stars at 0, then the given values.
    void Reset(const std::map<std::string, int32_t>& values) { statetest::ResetAttributes(*store, values); }
    DataManager* data = nullptr;
    std::shared_ptr<GameData> store;
};

}  // namespace

TEST_F(RulesTest, AddAttribute)
{
    // Each case gives its starting keys, one AddAttribute call by short name without the attr.
    // prefix, and the keys to read afterwards; keys that are not listed in after are not checked.
    struct Case {
        const char* what;
        std::map<std::string, int32_t> before;
        const char* name;
        int32_t delta;
        std::map<std::string, int32_t> after;
    } cases[] = {
        {"floor at 0", {{"attr.speed", 3}}, "speed", -10, {{"attr.speed", 0}}},
        {"excess becomes experience", {{"attr.will", 98}}, "will", 5, {{"attr.will", 100}, {"attr.exp", 79500}}},
        {"experience has its own bound", {{"attr.exp", 99999990}}, "exp", 50, {{"attr.exp", 99999999}}},
        {"bought points are not capped by stars", {{"attr.buycnt", 150}}, "buycnt", 5, {{"attr.buycnt", 155}}},
        {"at the cap converts nothing", {{"attr.speed", 100}}, "speed", 0, {{"attr.speed", 100}, {"attr.exp", 0}}},
        {"one over converts one", {{"attr.speed", 100}}, "speed", 1, {{"attr.speed", 100}, {"attr.exp", 26500}}},
        {"a star raises the cap",
         {{"attr.speed", 105}, {"starcnt", 1}},
         "speed",
         10,
         {{"attr.speed", 110}, {"attr.exp", 132500}}},
        {"the conversion adds to the experience",
         {{"attr.intellect", 100}, {"attr.exp", 99999000}},
         "intellect",
         1,
         {{"attr.intellect", 100}, {"attr.exp", 99999999}}},
        // 99999899 points over the cap are worth far more than 32 bits hold.
        {"a huge excess saturates", {}, "strength", 99999999, {{"attr.strength", 100}, {"attr.exp", 99999999}}},
        {"no overflow below", {{"attr.will", 5}}, "will", INT32_MIN, {{"attr.will", 0}}},
        {"no overflow above", {{"attr.exp", 99999999}}, "exp", INT32_MAX, {{"attr.exp", 99999999}}},
        {"a stored value out of bounds is brought back", {{"attr.exp", INT32_MAX}}, "exp", 0, {{"attr.exp", 99999999}}},
        {"a negative stored value is brought back", {{"attr.intellect", -5}}, "intellect", 0, {{"attr.intellect", 0}}},
    };
    // The cases show that each point over the cap becomes 26500 experience. Will 98 + 5 at cap 100
    // is 3 over, so 3 × 26500 = 79500. With one star the cap is 110, so speed 105 + 10 is 5 over,
    // giving 132500. Experience itself is held to 0..99999999, and buycnt is not capped by stars.
    for (const auto& c : cases) {
        Reset(c.before);
        data->AddAttribute(c.name, c.delta);
        // The -1 default keeps a key that was never written from passing a check that expects 0.
        for (const auto& [key, expected] : c.after) EXPECT_EQ(data->GetInt(key, -1), expected) << c.what << ": " << key;
    }
}

TEST_F(RulesTest, AttributeCapAndAllAttributes)
{
    // The cap is 100 with no stars and 110 with one.
    Reset({{"starcnt", 0}});
    EXPECT_EQ(data->GetAttributeCap(), 100);
    Reset({{"starcnt", 1}});
    EXPECT_EQ(data->GetAttributeCap(), 110);
    Reset({{"attr.speed", 1},
           {"attr.endurance", 2},
           {"attr.strength", 3},
           {"attr.will", 4},
           {"attr.intellect", 5},
           {"attr.exp", 6},
           {"attr.buycnt", 7}});
    // The distinct values 1 to 7 fix the order of the returned array: speed, endurance, strength,
    // will, intellect, exp, buycnt.
    EXPECT_EQ(data->GetAllAttributes(), (std::array<int32_t, 7>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RulesTest, TryStarUp)
{
    // A star-up happens only when all five attributes are high enough. At 0 stars, 53 in each is
    // enough and a single 52 blocks it. It then lowers each attribute by 53 and adds one star:
    // 53,60,53,100,53 becomes 0,7,0,47,0, and 100s at 4 stars become 47s.
    struct Case {
        std::array<int32_t, 5> before;  // speed, endurance, strength, will, intellect
        int32_t stars;
        std::array<int32_t, 5> after;
        int32_t starsAfter;
    } cases[] = {
        {{53, 60, 53, 100, 52}, 0, {53, 60, 53, 100, 52}, 0},
        {{53, 60, 53, 100, 53}, 0, {0, 7, 0, 47, 0}, 1},
        {{100, 100, 100, 100, 100}, 4, {47, 47, 47, 47, 47}, 5},
        {{52, 100, 100, 100, 100}, 0, {52, 100, 100, 100, 100}, 0},
    };
    for (const auto& c : cases) {
        Reset({{"starcnt", c.stars}});
        // PutInt writes straight to the store without AddAttribute's cap, so values of 100 can be
        // set whatever the star count.
        for (size_t i = 0; i < 5; ++i) store->PutInt(std::string("attr.") + statetest::Attributes[i], c.before[i]);
        data->TryStarUp();
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(data->GetAttribute(statetest::Attributes[i]), c.after[i]) << statetest::Attributes[i];
        EXPECT_EQ(data->GetInt("starcnt", -1), c.starsAfter);
        // The 53 taken from each attribute is not turned into experience.
        EXPECT_EQ(data->GetAttribute("exp"), 0);
    }
}

// Purchases, rewards and ticks run on different threads: every change counts.
TEST_F(RulesTest, ConcurrentChangesGiveExactTotals)
{
    // Will starts at the cap of 100 with no stars, so every will addition is entirely excess.
    Reset({{"attr.will", 100}});
    constexpr int Threads = 4;
    constexpr int Rounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) data->AddAttribute("exp", 1);
        });
        threads.emplace_back([&] {
            // Will stays at the cap: each point becomes 26500 experience.
            for (int i = 0; i < Rounds; ++i) data->AddAttribute("will", 1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(data->GetAttribute("will"), 100);
    // 4 threads × 50 rounds of each kind give 200 × (1 + 26500) = 5300200; an update to exp lost
    // between its read and its write would leave less.
    EXPECT_EQ(data->GetAttribute("exp"), Threads * Rounds * (1 + 26500));
}
