// The thirteen built-in task presets, compiled into the program as one UTF-16
// JSON text, and their loading into GameTask objects.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "game/GameTask.h"

extern const std::u16string TaskPresetsJson;

// A new list of tasks from the presets, each loaded with its stored record.
// Throws the JSON library's error when a preset is malformed.
std::vector<std::shared_ptr<GameTask>> LoadTaskPresets();
// The same from another preset text.
std::vector<std::shared_ptr<GameTask>> LoadTaskPresetsFrom(const std::u16string& text);
