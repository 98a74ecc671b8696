// The rules on attributes, stars and experience, with the numbers players see.
#include <gtest/gtest.h>

#include <thread>

#include "game/BuffManager.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/state/StateTestSupport.h"
#include "tests/support/TestEnv.h"

namespace {

const char* const Attributes[] = {"speed", "endurance", "strength", "will", "intellect", "exp", "buycnt"};

class RulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::UseDataFolder();
        data = DataManager::GetInstance();
        store = data->GetGameData();
        buffs = BuffManager::GetInstance();
        // An ordinary Tuesday unless a case says otherwise.
        SetDate(testenv::LocalTime(2024, 6, 4));
    }
    // Every attribute and the stars at 0, then the given values.
    void Reset(const std::map<std::string, int32_t>& values)
    {
        for (const char* name : Attributes) store->PutInt(std::string("attr.") + name, 0);
        store->PutInt("starcnt", 0);
        for (const auto& [key, value] : values) store->PutInt(key, value);
    }
    void SetDate(std::time_t when)
    {
        buffs->SetClock([when] { return when; });
    }

    DataManager* data = nullptr;
    std::shared_ptr<GameData> store;
    BuffManager* buffs = nullptr;
};

}  // namespace

TEST(EaseOutPercentTest, Curve)
{
    struct Case {
        int32_t a;
        double percent;
    } cases[] = {{INT32_MIN, 0}, {-5, 0}, {0, 0},      {1, 1.99},   {6, 11.64},
                 {50, 75},       {99, 99.99}, {100, 100}, {150, 100}, {INT32_MAX, 100}};
    for (const auto& c : cases) EXPECT_NEAR(EaseOutPercent(c.a), c.percent, 0.005) << c.a;
}

TEST_F(RulesTest, AddAttribute)
{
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
        {"a huge excess saturates",
         {},
         "strength",
         99999999,
         {{"attr.strength", 100}, {"attr.exp", 99999999}}},
        {"no overflow below", {{"attr.will", 5}}, "will", INT32_MIN, {{"attr.will", 0}}},
        {"no overflow above", {{"attr.exp", 99999999}}, "exp", INT32_MAX, {{"attr.exp", 99999999}}},
        {"a stored value out of bounds is brought back", {{"attr.exp", INT32_MAX}}, "exp", 0,
         {{"attr.exp", 99999999}}},
        {"a negative stored value is brought back", {{"attr.intellect", -5}}, "intellect", 0,
         {{"attr.intellect", 0}}},
    };
    for (const auto& c : cases) {
        Reset(c.before);
        data->AddAttribute(c.name, c.delta);
        for (const auto& [key, expected] : c.after) EXPECT_EQ(data->GetInt(key, -1), expected) << c.what << ": " << key;
    }
}

TEST_F(RulesTest, AttributeCapAndAllAttributes)
{
    Reset({{"starcnt", 0}});
    EXPECT_EQ(data->GetAttributeCap(), 100);
    Reset({{"starcnt", 1}});
    EXPECT_EQ(data->GetAttributeCap(), 110);
    Reset({{"attr.speed", 1}, {"attr.endurance", 2}, {"attr.strength", 3}, {"attr.will", 4},
           {"attr.intellect", 5}, {"attr.exp", 6}, {"attr.buycnt", 7}});
    EXPECT_EQ(data->GetAllAttributes(), (std::array<int32_t, 7>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RulesTest, TryStarUp)
{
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
        for (size_t i = 0; i < 5; ++i) store->PutInt(std::string("attr.") + Attributes[i], c.before[i]);
        data->TryStarUp();
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(data->GetAttribute(Attributes[i]), c.after[i]) << Attributes[i];
        EXPECT_EQ(data->GetInt("starcnt", -1), c.starsAfter);
        EXPECT_EQ(data->GetAttribute("exp"), 0);
    }
}

TEST_F(RulesTest, CalcExpGain)
{
    const std::time_t tuesday = testenv::LocalTime(2024, 6, 4);
    const std::time_t monday = testenv::LocalTime(2024, 6, 3);
    const std::time_t birthdayTuesday = testenv::LocalTime(2025, 11, 25);
    const std::time_t birthdayMonday = testenv::LocalTime(2024, 11, 25);
    struct Case {
        const char* what;
        int32_t intellect, stars, medal;
        bool live, dynamic, guard;
        int32_t failCount, legacy;
        std::time_t date;
        int32_t gain;
    } cases[] = {
        {"first run", 4, 0, 0, false, false, false, 0, 0, tuesday, 1},
        {"intellect 10", 10, 0, 0, false, false, false, 0, 0, tuesday, 60},
        {"with 3 stars", 10, 3, 0, false, false, false, 0, 0, tuesday, 78},
        {"legacy factor is the float 1.2", 7, 15, 0, false, false, false, 0, 1, tuesday, 93},
        {"all seven buffs", 104, 0, 0, true, true, true, 2, 1, birthdayMonday, 72900},
        {"medal 5 counts as 1", 4, 0, 5, false, false, false, 0, 0, tuesday, 11},
        {"ease is capped", 200, 0, 0, false, false, false, 0, 0, tuesday, 500},
        {"dynamic", 10, 0, 0, false, true, false, 0, 0, tuesday, 120},
        {"live", 10, 0, 0, true, false, false, 0, 0, tuesday, 180},
        {"guard", 10, 0, 0, false, false, true, 0, 0, tuesday, 90},
        {"one failure is no buff", 10, 0, 0, false, false, false, 1, 0, tuesday, 60},
        {"two failures", 10, 0, 0, false, false, false, 2, 0, tuesday, 90},
        {"monday", 10, 0, 0, false, false, false, 0, 0, monday, 90},
        {"birthday", 10, 0, 0, false, false, false, 0, 0, birthdayTuesday, 360},
        {"negative medal", 4, 0, -30, false, false, false, 0, 0, tuesday, 1},
        {"bounded above", 104, 2000000000, 0, true, true, true, 2, 1, birthdayMonday, 99999999},
    };
    for (const auto& c : cases) {
        Reset({{"attr.intellect", c.intellect}, {"starcnt", c.stars}, {"buff.failcount", c.failCount},
               {"legacy", c.legacy}});
        buffs->UpdateState([&](BuffManager::State& s) {
            s.medalLevel = c.medal;
            s.live = c.live;
            s.dynamic = c.dynamic;
            s.guard = c.guard;
        });
        SetDate(c.date);
        EXPECT_EQ(data->CalcExpGain(), c.gain) << c.what;
    }
}

TEST_F(RulesTest, AddExpTickAddsTheGainAndNotifies)
{
    Reset({{"attr.intellect", 10}, {"attr.exp", 100}});
    auto before = PanelServer::GetInstance().GetEventSnapshot();
    data->AddExpTick();
    EXPECT_EQ(data->GetAttribute("exp"), 160);
    auto after = PanelServer::GetInstance().GetEventSnapshot();
    EXPECT_EQ(after.counter, before.counter + 1);
    EXPECT_EQ(after.latestLine, "data: UPDATE\n\n");

    // Also when the experience is already full.
    Reset({{"attr.exp", 99999999}});
    data->AddExpTick();
    EXPECT_EQ(data->GetAttribute("exp"), 99999999);
    EXPECT_EQ(PanelServer::GetInstance().GetEventSnapshot().counter, before.counter + 2);
}

// Purchases, rewards and ticks run on different threads: every change counts.
TEST_F(RulesTest, ConcurrentChangesGiveExactTotals)
{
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
    EXPECT_EQ(data->GetAttribute("exp"), Threads * Rounds * (1 + 26500));
}
