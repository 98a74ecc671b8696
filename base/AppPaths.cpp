#include "base/AppPaths.h"

#include <system_error>

#include "base/TextConv.h"

std::wstring AppDataFolder;
std::wstring ExecutablePath;
std::filesystem::path ResourceRoot;

std::filesystem::path AppDataPath(const std::string& suffix)
{
    return std::filesystem::path(WideToUtf8(AppDataFolder) + suffix);
}

std::string ResourcePath(const std::string& relative)
{
    if (ResourceRoot.empty()) return relative;
    std::string root = ResourceRoot.string();
    if (root.back() != '/') root += '/';
    return root + relative;
}

std::optional<std::filesystem::path> FindResourceRoot(const std::vector<std::filesystem::path>& candidates,
                                                      const std::string& marker)
{
    for (const auto& folder : candidates) {
        if (folder.empty()) continue;
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / marker, ec)) return folder;
    }
    return std::nullopt;
}
