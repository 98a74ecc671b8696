// The thirteen tasks of the game, built once from the presets with their
// stored records; every copy of the list shares the same GameTask objects.
// Any thread once DataManager has started.
#pragma once

#include <memory>
#include <vector>

#include "game/GameTask.h"

// The list, built on the first call. Throws the presets' error when they fail
// to load (the next call tries again).
std::vector<std::shared_ptr<GameTask>> GetTaskList();
