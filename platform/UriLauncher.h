// Opens a link or a folder with the user's default application, never through
// a shell. Any thread.
#pragma once

#include <string>

namespace platform {

// True for an absolute http:// or https:// link (scheme in any case).
bool IsWebLink(const std::string& uri);

class UriLauncher {
public:
    virtual ~UriLauncher() = default;
    // Opens an http(s) link; anything else is refused. True when launched.
    virtual bool OpenUri(const std::string& uri) = 0;
    // Opens a local folder in the file manager. True when launched.
    virtual bool OpenFolder(const std::string& path) = 0;
};

}  // namespace platform
