// Test double of the Trash: records what was moved and refuses the paths it
// is told to. Moves nothing. Any thread.
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "platform/Trash.h"

namespace platform {

class FakeTrash final : public Trash {
public:
    bool MoveToTrash(const std::filesystem::path& path, std::string& error) override;
    std::vector<std::filesystem::path> Moved();

    std::mutex mutex;
    std::set<std::filesystem::path> refuse;

private:
    std::vector<std::filesystem::path> m_moved;
};

}  // namespace platform
