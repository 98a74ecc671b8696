#include "platform/UriLauncher.h"

#include <algorithm>

#include "base/AsciiText.h"

namespace platform {

bool IsWebLink(const std::string& uri)
{
    // Something must follow the scheme.
    auto startsWith = [&](const char* prefix) {
        return uri.size() > std::char_traits<char>::length(prefix) && StartsWithIgnoreCase(uri, prefix);
    };
    if (!startsWith("http://") && !startsWith("https://")) return false;
    // Control characters never belong in a link handed to another program.
    return std::none_of(uri.begin(), uri.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace platform
