/*
 * Tests the built-in task presets and their loader. It checks the thirteen tasks with their
 * titles, costs, requirements, rewards, specials and exact descriptions, the embedded text as
 * strict JSON, and the joining of stored records. It also checks how LoadTaskPresetsFrom treats
 * wrong types, fractions, out-of-range numbers and malformed text. Custom texts are written in
 * UTF-8 and turned into UTF-16 by Utf16 before loading. LoadError returns the message of the
 * std::exception a bad text raises, so cases compare substrings of it. SetUp selects the test data
 * folder, so each record starts at its defaults unless a test saves one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "base/TextConv.h"
#include "game/TaskPresets.h"
#include "state/DataManager.h"
#include "tests/support/TestEnv.h"

namespace {

class TaskPresetsTest : public ::testing::Test {
protected:
    void SetUp() override { testenv::UseDataFolder(); }
};

// Converts through the platform wide string and splits any code point above 0xFFFF into a
// surrogate pair. For U+1F600, 0x1F600 − 0x10000 = 0xF600 gives 0xD800 + 0x3D = 0xD83D and 0xDC00
// + 0x200 = 0xDE00. Where wchar_t already holds 16-bit units, each is below 0x10000 and is copied
// as is.
std::u16string Utf16(const std::string& utf8)
{
    std::wstring wide = Utf8ToWide(utf8);
    std::u16string out;
    for (wchar_t c : wide) {
        auto cp = static_cast<char32_t>(c);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// The error text a malformed preset text fails with, or "" when it loads.
std::string LoadError(const std::string& text)
{
    // Only std::exception and its subclasses are caught; any other thrown type escapes the test.
    try {
        LoadTaskPresetsFrom(Utf16(text));
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// An object body with every required field except repeatable, so cases append repeatable or other
// fields and close the braces themselves.
const char* Good = R"("id": 1, "cost": 10, "title": "t", "desc": "d", "requirements": {"will": 1})";

}  // namespace

// Each loaded preset must match its row in order, ids 1 to 13. The special's title, description
// and linked key are present only for tasks 8 and 12, and every other task must have none.
TEST_F(TaskPresetsTest, TheThirteenPresets)
{
    struct Row {
        int id;
        const char* title;
        int cost;
        std::map<std::string, int32_t> requirements;
        std::map<std::string, int32_t> rewards;
        const char* specialTitle;  // nullptr: no special
        const char* specialDesc;
        const char* linkedKey;
        bool repeatable;
    };
    const Row rows[] = {
        {1, "拧瓶盖", 300, {{"intellect", 7}, {"strength", 7}}, {{"exp", 0}}, nullptr, nullptr, nullptr, true},
        {2,
         "跑步 800m",
         3600,
         {{"endurance", 8}, {"strength", 5}},
         {{"endurance", 1}, {"strength", 1}, {"speed", 1}},
         nullptr,
         nullptr,
         nullptr,
         true},
        {3,
         "日常直播",
         7200,
         {{"will", 5}, {"intellect", 3}},
         {{"endurance", 3}, {"intellect", 2}},
         nullptr,
         nullptr,
         nullptr,
         true},
        {4,
         "健身环直播",
         7200,
         {{"endurance", 10}, {"strength", 10}},
         {{"endurance", 3}, {"strength", 2}, {"will", 2}},
         nullptr,
         nullptr,
         nullptr,
         true},
        {5,
         "困困夜行电台直播",
         7200,
         {{"endurance", 3}, {"will", 5}},
         {{"will", 3}, {"intellect", 2}},
         nullptr,
         nullptr,
         nullptr,
         true},
        {6,
         "游戏直播",
         7200,
         {{"speed", 3}, {"will", 5}},
         {{"speed", 2}, {"intellect", 3}},
         nullptr,
         nullptr,
         nullptr,
         true},
        {7, "歌回直播", 7200, {{"will", 5}, {"intellect", 3}}, {{"will", 4}}, nullptr, nullptr, nullptr, true},
        {8,
         "新衣装发布回 - 礼服",
         7200,
         {{"speed", 10}, {"endurance", 10}, {"strength", 10}, {"will", 10}, {"intellect", 10}},
         {},
         "礼服",
         "解锁新衣装 - 礼服",
         "clothes.1.active",
         false},
        {9,
         "舞蹈课",
         14400,
         {{"endurance", 20}, {"strength", 15}},
         {{"speed", 4}, {"endurance", 6}, {"strength", 5}},
         nullptr,
         nullptr,
         nullptr,
         true},
        {10,
         "旅游",
         28800,
         {{"speed", 25}, {"endurance", 25}, {"strength", 25}},
         {{"speed", 8}, {"endurance", 8}, {"strength", 6}, {"will", 6}, {"intellect", 8}},
         nullptr,
         nullptr,
         nullptr,
         false},
        {11,
         "策划联动直播",
         14400,
         {{"will", 30}, {"intellect", 30}},
         {{"will", 8}, {"intellect", 8}},
         nullptr,
         nullptr,
         nullptr,
         true},
        {12,
         "新衣装发布回 - 冬装",
         7200,
         {{"speed", 50}, {"endurance", 50}, {"strength", 50}, {"will", 50}, {"intellect", 50}},
         {},
         "冬装",
         "解锁新衣装 - 冬装",
         "clothes.2.active",
         false},
        {13,
         "全能之主",
         86400,
         {{"speed", 100}, {"endurance", 100}, {"strength", 100}, {"will", 100}, {"intellect", 100}},
         {{"exp", 500000}},
         nullptr,
         nullptr,
         nullptr,
         false},
    };
    // With no stored records, each task carries the defaults checked at the end of the loop.
    auto tasks = LoadTaskPresets();
    ASSERT_EQ(tasks.size(), std::size(rows));
    for (size_t i = 0; i < tasks.size(); ++i) {
        const Row& row = rows[i];
        const GameTask& task = *tasks[i];
        SCOPED_TRACE("task " + std::to_string(row.id));
        EXPECT_EQ(task.id, row.id);
        EXPECT_EQ(WideToUtf8(task.title), row.title);
        EXPECT_EQ(task.cost, row.cost);
        EXPECT_EQ(task.requirements, row.requirements);
        EXPECT_EQ(task.rewards, row.rewards);
        EXPECT_EQ(task.repeatable, row.repeatable);
        if (row.specialTitle) {
            ASSERT_TRUE(task.special);
            EXPECT_EQ(WideToUtf8(task.special->title), row.specialTitle);
            EXPECT_EQ(WideToUtf8(task.special->desc), row.specialDesc);
            EXPECT_EQ(task.special->linked_key, row.linkedKey);
        } else {
            EXPECT_FALSE(task.special);
        }
        // A fresh store: every record at its defaults.
        EXPECT_EQ(task.status, 0);
        EXPECT_EQ(task.start_time, 0);
        EXPECT_FALSE(task.success);
    }
}

// Descriptions are compared after conversion to UTF-8. Task 7's is checked only by shape: its
// first character, its last two, and the absence of line breaks.
TEST_F(TaskPresetsTest, TheExactDescriptions)
{
    const char* descs[] = {
        "「我真的能办到吗...」Kiv呆呆地凝望着饮料瓶",
        "跑步训练！这是真实存在的吗？",
        "「哈喽哈喽晚上好！」",
        "*Kiv从尘封的抽屉中刨出了健身环",
        "闲聊与读故事 time",
        "「是采集卡延迟，真的。」",
        nullptr,  // task 7: a line of lyrics, checked below
        "新衣装发布啦~",
        "*Kiv正在等车中",
        "*Kiv正在收拾东西出门",
        "「Work work」",
        "冬装发布啦~",
        "五角星战士Kiv在此",
    };
    auto tasks = LoadTaskPresets();
    ASSERT_EQ(tasks.size(), std::size(descs));
    for (size_t i = 0; i < tasks.size(); ++i)
        if (descs[i]) {
            EXPECT_EQ(WideToUtf8(tasks[i]->desc), descs[i]) << "task " << i + 1;
        }

    const std::wstring& lyrics = tasks[6]->desc;
    ASSERT_GT(lyrics.size(), 3u);
    EXPECT_EQ(lyrics.substr(0, 1), L"「");
    EXPECT_EQ(lyrics.substr(lyrics.size() - 2), L"~」");
    EXPECT_EQ(lyrics.find(L'\n'), std::wstring::npos);
}

// nlohmann::json::parse by default rejects comments, so the embedded text must parse as a standard
// JSON array of 13 entries.
TEST_F(TaskPresetsTest, TheTextIsStrictJson)
{
    auto parsed = nlohmann::json::parse(TaskPresetsJson);
    ASSERT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed.size(), 13u);
}

// Record 5 is saved as finished and successful before loading; only the fifth preset takes it, and
// the fourth stays at status 0.
TEST_F(TaskPresetsTest, StoredRecordsJoinThePresets)
{
    DataManager::GetInstance()->SaveTaskRecord(5, 1700000000, 0, 1, 2, 7000);
    auto tasks = LoadTaskPresets();
    ASSERT_EQ(tasks.size(), 13u);
    const GameTask& task = *tasks[4];
    EXPECT_EQ(task.id, 5);
    EXPECT_EQ(task.status, 2);
    EXPECT_TRUE(task.success);
    EXPECT_EQ(task.start_time, 1700000000);
    EXPECT_EQ(task.cost_snapshot, 7000);
    EXPECT_EQ(tasks[3]->status, 0);
}

// Fractions and booleans load as numbers, but a number is not accepted as a boolean, and a missing
// field reads as null and fails its type. special must be an object, and one without linked_key
// fails as null. A top-level null walks nothing, and an object's values are walked like an
// array's. cost must fit 32 bits: both int32 limits load, while 1e300, 4294967297 (2^32 + 1, not
// wrapped to 1) and −2147483649 are out of range. Comments and cut-off text are parse errors.
TEST_F(TaskPresetsTest, NumbersAndMalformedPresets)
{
    struct Case {
        std::string text;
        std::string error;  // "" when it loads
    } cases[] = {
        {std::string("[{") + Good + R"(, "repeatable": true}])", ""},
        {R"([{"id": 1.9, "cost": 7200.9, "title": "t", "desc": "d", "requirements": {"will": true}, "repeatable": false}])",
         ""},
        {R"([{"id": 1, "cost": 10, "title": "t", "desc": "d", "requirements": {"will": 1}, "repeatable": 1}])",
         "type must be boolean, but is number"},
        {R"([{"cost": 10, "title": "t", "desc": "d", "requirements": {}, "repeatable": true}])",
         "type must be number, but is null"},
        {R"([{"id": "1", "cost": 10, "title": "t", "desc": "d", "requirements": {}, "repeatable": true}])",
         "type must be number, but is string"},
        {R"([{"id": 1, "cost": 10, "title": 5, "desc": "d", "requirements": {}, "repeatable": true}])",
         "type must be string, but is number"},
        {R"([{"id": 1, "cost": 10, "title": "t", "desc": "d", "requirements": {"will": "1"}, "repeatable": true}])",
         "type must be number, but is string"},
        {std::string("[{") + Good + R"(, "rewards": {"exp": null}, "repeatable": true}])",
         "type must be number, but is null"},
        {std::string("[{") + Good + R"(, "special": [], "repeatable": true}])",
         "cannot use operator[] with a string argument with array"},
        {std::string("[{") + Good + R"(, "special": {"title": "a", "desc": "b"}, "repeatable": true}])",
         "type must be string, but is null"},
        {std::string("[{") + Good + R"(}])", "type must be boolean, but is null"},
        {"[[1]]", "cannot use operator[] with a string argument with array"},
        {"[null]", "cannot use operator[] with a string argument with null"},
        {"5", "cannot use operator[] with a string argument with number"},
        {"null", ""},                                                         // walks nothing
        {std::string("{\"a\": {") + Good + R"(, "repeatable": true}})", ""},  // an object's values
        {std::string("[{") + Good + R"(, "cost": 1e300, "repeatable": true}])", "out of range"},
        {std::string("[{") + Good + R"(, "cost": 4294967297, "repeatable": true}])", "out of range"},
        {std::string("[{") + Good + R"(, "cost": -2147483649, "repeatable": true}])", "out of range"},
        {std::string("[{") + Good + R"(, "cost": 2147483647, "repeatable": true}])", ""},
        {std::string("[{") + Good + R"(, "cost": -2147483648, "repeatable": true}])", ""},
        {"[] // comment", "parse_error"},
        {"[", "parse_error"},
    };
    for (const auto& c : cases) {
        std::string error = LoadError(c.text);
        // An empty expected error asks for a clean load; otherwise the expected text only has to
        // appear somewhere in the message.
        if (c.error.empty()) EXPECT_EQ(error, "") << c.text;
        else EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    }
}

// Fractions are cut toward zero, 3.99 → 3, 7200.9 → 7200 and −2.5 → −2, and true counts as 1.
TEST_F(TaskPresetsTest, FractionalNumbersAreTruncated)
{
    auto tasks = LoadTaskPresetsFrom(Utf16(
        R"([{"id": 3.99, "cost": 7200.9, "title": "t", "desc": "d", "requirements": {"will": -2.5, "speed": true}, "repeatable": true}])"));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->id, 3);
    EXPECT_EQ(tasks[0]->cost, 7200);
    EXPECT_EQ(tasks[0]->requirements.at("will"), -2);
    EXPECT_EQ(tasks[0]->requirements.at("speed"), 1);
}
