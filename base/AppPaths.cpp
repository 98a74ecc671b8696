#include "base/AppPaths.h"

#include "base/TextConv.h"

std::wstring AppDataFolder;
std::wstring ExecutablePath;

std::filesystem::path AppDataPath(const std::string& suffix)
{
    return std::filesystem::path(WideToUtf8(AppDataFolder) + suffix);
}
