/*
 * Turns the built-in preset JSON into GameTask objects, in array order. Each field is fetched
 * through Member, where a missing key reads as null, and converted by ReadNumber, ReadText or get,
 * so any malformed value throws a JSON library exception out of the load. Each task loads its
 * stored record before joining the list.
 */
#include "game/TaskPresets.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

#include "base/Log.h"
#include "base/TextConv.h"

// One preset per line, in the order of their ids.
const std::u16string TaskPresetsJson = uR"json([
{"id": 1, "cost": 300, "title": "拧瓶盖", "desc": "「我真的能办到吗...」Kiv呆呆地凝望着饮料瓶", "requirements": {"intellect": 7, "strength": 7}, "rewards": {"exp": 0}, "repeatable": true},
{"id": 2, "cost": 3600, "title": "跑步 800m", "desc": "跑步训练！这是真实存在的吗？", "requirements": {"endurance": 8, "strength": 5}, "rewards": {"endurance": 1, "strength": 1, "speed": 1}, "repeatable": true},
{"id": 3, "cost": 7200, "title": "日常直播", "desc": "「哈喽哈喽晚上好！」", "requirements": {"will": 5, "intellect": 3}, "rewards": {"endurance": 3, "intellect": 2}, "repeatable": true},
{"id": 4, "cost": 7200, "title": "健身环直播", "desc": "*Kiv从尘封的抽屉中刨出了健身环", "requirements": {"endurance": 10, "strength": 10}, "rewards": {"endurance": 3, "strength": 2, "will": 2}, "repeatable": true},
{"id": 5, "cost": 7200, "title": "困困夜行电台直播", "desc": "闲聊与读故事 time", "requirements": {"endurance": 3, "will": 5}, "rewards": {"will": 3, "intellect": 2}, "repeatable": true},
{"id": 6, "cost": 7200, "title": "游戏直播", "desc": "「是采集卡延迟，真的。」", "requirements": {"speed": 3, "will": 5}, "rewards": {"speed": 2, "intellect": 3}, "repeatable": true},
{"id": 7, "cost": 7200, "title": "歌回直播", "desc": "「晚风把星星吹进口袋，今晚也轻轻唱给你听~」", "requirements": {"will": 5, "intellect": 3}, "rewards": {"will": 4}, "repeatable": true},
{"id": 8, "cost": 7200, "title": "新衣装发布回 - 礼服", "desc": "新衣装发布啦~", "requirements": {"speed": 10, "endurance": 10, "strength": 10, "will": 10, "intellect": 10}, "special": {"title": "礼服", "desc": "解锁新衣装 - 礼服", "linked_key": "clothes.1.active"}, "repeatable": false},
{"id": 9, "cost": 14400, "title": "舞蹈课", "desc": "*Kiv正在等车中", "requirements": {"endurance": 20, "strength": 15}, "rewards": {"speed": 4, "endurance": 6, "strength": 5}, "repeatable": true},
{"id": 10, "cost": 28800, "title": "旅游", "desc": "*Kiv正在收拾东西出门", "requirements": {"speed": 25, "endurance": 25, "strength": 25}, "rewards": {"speed": 8, "endurance": 8, "strength": 6, "will": 6, "intellect": 8}, "repeatable": false},
{"id": 11, "cost": 14400, "title": "策划联动直播", "desc": "「Work work」", "requirements": {"will": 30, "intellect": 30}, "rewards": {"will": 8, "intellect": 8}, "repeatable": true},
{"id": 12, "cost": 7200, "title": "新衣装发布回 - 冬装", "desc": "冬装发布啦~", "requirements": {"speed": 50, "endurance": 50, "strength": 50, "will": 50, "intellect": 50}, "special": {"title": "冬装", "desc": "解锁新衣装 - 冬装", "linked_key": "clothes.2.active"}, "repeatable": false},
{"id": 13, "cost": 86400, "title": "全能之主", "desc": "五角星战士Kiv在此", "requirements": {"speed": 100, "endurance": 100, "strength": 100, "will": 100, "intellect": 100}, "rewards": {"exp": 500000}, "repeatable": false}
])json";

namespace {

using nlohmann::json;

// A key of a preset; a missing key reads as null, so that the value's own
// type check names what was wrong. Never operator[] on a const object.
const json& Member(const json& object, const char* key)
{
    // One shared null for every missing key, so the returned reference outlives the call.
    static const json missing;
    // A preset that is not an object, such as a number in the array, throws type_error 305 here
    // instead of reading as null.
    if (!object.is_object())
        throw json::type_error::create(
            305, std::string("cannot use operator[] with a string argument with ") + object.type_name(), &object);
    auto it = object.find(key);
    return it == object.end() ? missing : *it;
}

// A number (integer, unsigned, floating point truncated toward zero) or a
// boolean, as a 32-bit integer.
int32_t ReadNumber(const json& value)
{
    // A number outside the 32-bit range is refused rather than wrapped (or,
    // for a double, converted with undefined behaviour).
    auto outOfRange = [&] {
        return json::out_of_range::create(406, "number out of range for a 32-bit integer", &value);
    };
    if (value.is_number_float()) {
        double number = value.get<double>();
        // Both bounds lie one past the range, so -2147483648.9 and 2147483647.9 pass and truncate
        // to INT32_MIN and INT32_MAX; infinities fail the bounds and NaN, which fails every
        // comparison, needs its own test.
        if (std::isnan(number) || number <= -2147483649.0 || number >= 2147483648.0) throw outOfRange();
        return static_cast<int32_t>(number);
    }
    if (value.is_number_unsigned()) {
        // An unsigned value is never negative, so only the upper bound applies; 3000000000, for
        // example, throws 406.
        if (value.get<uint64_t>() > uint64_t{INT32_MAX}) throw outOfRange();
    } else if (value.is_number_integer()) {
        int64_t number = value.get<int64_t>();
        if (number < INT32_MIN || number > INT32_MAX) throw outOfRange();
    }
    // Reached with a checked integer, a boolean (true gives 1) or another type, for which get
    // throws type_error.
    return value.get<int32_t>();  // booleans too; anything else fails with its type
}

std::wstring ReadText(const json& value)
{
    return Utf8ToWide(value.get<std::string>());
}

}  // namespace

std::vector<std::shared_ptr<GameTask>> LoadTaskPresets()
{
    return LoadTaskPresetsFrom(TaskPresetsJson);
}

std::vector<std::shared_ptr<GameTask>> LoadTaskPresetsFrom(const std::u16string& text)
{
    // Strict JSON: no comments.
    json parsed = json::parse(text);
    // Reached only when parsing succeeded; a syntax error has already thrown parse_error to the
    // caller.
    Log(LogDebug, "Preset parsed");
    // Only logged: iterating then visits an object's values, or a scalar as one element, each read
    // as a preset.
    if (!parsed.is_array()) Log(LogDebug, "Preset not array");

    std::vector<std::shared_ptr<GameTask>> tasks;
    for (const json& preset : parsed) {
        auto task = std::make_shared<GameTask>();
        task->id = ReadNumber(Member(preset, "id"));
        task->cost = ReadNumber(Member(preset, "cost"));
        task->title = ReadText(Member(preset, "title"));
        task->desc = ReadText(Member(preset, "desc"));
        // A missing key reads as null, whose items() range is empty, so the task gets no
        // requirements rather than an error.
        for (const auto& entry : Member(preset, "requirements").items())
            task->requirements[entry.key()] = ReadNumber(entry.value());
        // contains is false for a missing key, so a preset without rewards, like ids 8 and 12,
        // keeps an empty map.
        if (preset.contains("rewards")) {
            for (const auto& entry : Member(preset, "rewards").items())
                task->rewards[entry.key()] = ReadNumber(entry.value());
        }
        if (preset.contains("special")) {
            const json& special = Member(preset, "special");
            auto reward = std::make_shared<SpecialReward>();
            reward->title = ReadText(Member(special, "title"));
            reward->desc = ReadText(Member(special, "desc"));
            // Kept as UTF-8 bytes, unlike the displayed title and desc.
            reward->linked_key = Member(special, "linked_key").get<std::string>();
            task->special = std::move(reward);
        }
        // Must be a JSON boolean; 1 or a string throws type_error, unlike the numbers read above.
        task->repeatable = Member(preset, "repeatable").get<bool>();
        // The record is read by id, so id must be set first; the task is not yet shared, so no
        // lock is needed.
        task->Load();
        tasks.push_back(std::move(task));
    }
    return tasks;
}
