#include "app/DroppedPaths.h"

#include <sys/stat.h>

#include "base/Log.h"

namespace fs = std::filesystem;

namespace {

// The folder resolved through every link, or the path as written when it
// cannot be resolved.
fs::path Resolved(const fs::path& path)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

// Whether `outer` is `inner` or one of the folders that hold it.
bool HoldsOrIs(const fs::path& outer, const fs::path& inner)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

}  // namespace

std::optional<fs::path> CheckDroppedPath(const std::string& dropped, const DropRules& rules)
{
    fs::path path(dropped);
    // A drop may carry links and other URIs besides local files.
    if (dropped.empty() || !path.is_absolute()) {
        Log(LogWarn, "[LAppDelegate]Ignored a dropped item that is not a local path");
        return std::nullopt;
    }
    path = path.lexically_normal();
    if (path.has_filename() == false && path != path.root_path()) path = path.parent_path();

    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        Log(LogWarn, "[LAppDelegate]Ignored a dropped item that does not exist: %s", path.c_str());
        return std::nullopt;
    }

    // The item as it stands on disk: its folder resolved, its own name kept,
    // so that a link is judged (and moved) as the link.
    fs::path item = path == path.root_path() ? path : Resolved(path.parent_path()) / path.filename();
    bool isLink = S_ISLNK(info.st_mode);
    bool refused = item == item.root_path();
    fs::path dataFolder = Resolved(rules.dataFolder);
    // Whatever lies in the data folder is the program's own (the open store,
    // the settings), a link there as much as a file.
    if (!refused && !rules.dataFolder.empty()) refused = HoldsOrIs(dataFolder, item);
    if (!refused && !isLink) {
        fs::path home = Resolved(rules.home);
        refused = (!rules.home.empty() && item == home) || (!rules.dataFolder.empty() && HoldsOrIs(item, dataFolder));
    }
    if (refused) {
        Log(LogWarn, "[LAppDelegate]Refused to move %s to the Trash: the program's data or the home folder",
            item.c_str());
        return std::nullopt;
    }
    return path;
}
