#include "platform/UriLauncher.h"

#include <algorithm>
#include <cctype>

namespace platform {

bool IsWebLink(const std::string& uri)
{
    auto startsWith = [&](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        if (uri.size() <= n) return false;
        return std::equal(prefix, prefix + n, uri.begin(),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    if (!startsWith("http://") && !startsWith("https://")) return false;
    // Control characters never belong in a link handed to another program.
    return std::none_of(uri.begin(), uri.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace platform
