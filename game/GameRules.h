// The game's formulas that join the stored attributes with the buffs: the
// experience of a tick and its easing curve. Any thread once DataManager has
// started.
#pragma once

#include <cstdint>

// The easing curve of the game formulas: 0 at or below 0, 100 at or above
// 100, otherwise (1 - (1 - a/100)^2) * 100.
double EaseOutPercent(int32_t a);

// The experience one tick gives at these attributes and the present buffs.
int32_t ExpGainFor(int32_t intellect, int32_t stars);
// ExpGainFor the stored intellect and stars.
int32_t CalcExpGain();
// Adds CalcExpGain() to "attr.exp" and tells the page ("UPDATE"); a gain that
// was not stored is logged and not told.
void AddExpTick();
