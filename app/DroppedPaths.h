// Which dropped items may go to the Trash. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct DropRules {
    std::filesystem::path dataFolder;  // refused, with all it holds and every folder that holds it
    std::filesystem::path home;        // refused, as is "/"
};

// The item to move for one dropped path (UTF-8), or nothing, with one log
// line, when it is not an existing absolute local path or is refused. A
// symbolic link stands for itself, never for its target.
std::optional<std::filesystem::path> CheckDroppedPath(const std::string& dropped, const DropRules& rules);
