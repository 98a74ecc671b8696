/*
 * Computes and stores the experience of one tick: the easing curve turns medal level and intellect
 * into a base of 1 to 500, each present buff multiplies it, and every star adds 10 % before
 * truncation.
 */
#include "game/GameRules.h"

#include <algorithm>
#include <cmath>

#include "base/EventSink.h"
#include "base/Log.h"
#include "base/Saturate.h"
#include "game/BuffManager.h"
#include "state/DataManager.h"

double EaseOutPercent(int32_t a)
{
    if (a <= 0) return 0.0;
    if (a >= 100) return 100.0;
    double t = 1.0 - a / 100.0;
    return (1.0 - t * t) * 100.0;
}

int32_t CalcExpGain()
{
    DataManager* data = DataManager::GetInstance();
    return ExpGainFor(data->GetAttribute("intellect"), data->GetInt("starcnt", 0));
}

int32_t ExpGainFor(int32_t intellect, int32_t stars)
{
    BuffManager* buffs = BuffManager::GetInstance();
    BuffManager::State state = buffs->GetState();

    // Integer division drops the medal level's remainder: level 9 and intellect 10 give a = 3 - 4
    // + 10 = 9, eased to 17.19, so x = ceil(85.78) + 1 = 87.
    int32_t a = SaturateInt32(static_cast<int64_t>(state.medalLevel / 3) - 4 + intellect);
    double x = std::ceil(EaseOutPercent(a) * 499 / 100) + 1;
    if (state.dynamic) x *= 2;
    if (state.live) x *= 3;
    if (state.guard) x *= 1.5;
    if (buffs->IsMonday()) x *= 1.5;
    if (buffs->HasFailBuff()) x *= 1.5;
    if (buffs->IsBirthday()) x *= 6;
    // The factor is the float nearest to 1.2, widened: the gains that players
    // know were computed with it.
    if (buffs->HasLegacyBuff()) x *= static_cast<double>(1.2f);

    // Truncated only after the star factor: 3 stars and x = 1 give trunc(1.3) = 1; the clamp keeps
    // the result within 1..AttributeMax before narrowing.
    double gain = std::trunc((stars * 0.1 + 1) * x);
    return static_cast<int32_t>(std::clamp(gain, 1.0, static_cast<double>(DataManager::AttributeMax)));
}

void AddExpTick()
{
    int32_t gain = CalcExpGain();
    if (!DataManager::GetInstance()->AddAttribute("exp", gain)) {
        // The page would show nothing new: no "UPDATE".
        Log(LogWarn, "[DataManager]Failed to add %d exp", gain);
        return;
    }
    Log(LogDebug, "[DataManager]Added %d exp", gain);
    PublishEvent("UPDATE");
}
