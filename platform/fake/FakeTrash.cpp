/*
 * Records paths as moved unless they are in `refuse`, matched exactly; a refused path gets an
 * error text and stays unrecorded.
 */
#include "platform/fake/FakeTrash.h"

namespace platform {

bool FakeTrash::MoveToTrash(const std::filesystem::path& path, std::string& error)
{
    std::lock_guard lock(mutex);
    if (refuse.count(path)) {
        error = "refused by the test";
        return false;
    }
    m_moved.push_back(path);
    return true;
}

std::vector<std::filesystem::path> FakeTrash::Moved()
{
    std::lock_guard lock(mutex);
    return m_moved;
}

}  // namespace platform
