#include "bilibili/PlatformText.h"

#include <algorithm>
#include <string>

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLowerAlnum(char c)
{
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'z');
}

std::string_view FindCookieValue(std::string_view cookies, std::string_view name, bool (*allowed)(char))
{
    std::string marker(name);
    marker += '=';
    for (size_t at = cookies.find(marker); at != std::string_view::npos; at = cookies.find(marker, at + 1)) {
        size_t start = at + marker.size();
        size_t end = start;
        while (end < cookies.size() && allowed(cookies[end])) ++end;
        if (end > start) return cookies.substr(start, end - start);
    }
    return {};
}

std::string_view FindRenderData(std::string_view html)
{
    constexpr std::string_view open = "<script id=\"__RENDER_DATA__\" type=\"application/json\">";
    constexpr std::string_view close = "</script>";
    // Kept across the opening tags, so that a page of many of them is still
    // read in one pass.
    size_t lineEnd = 0, end = 0;
    for (size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
        size_t start = at + open.size();
        if (lineEnd < start) lineEnd = std::min(html.find_first_of("\r\n", start), html.size());
        if (end < start + 1) end = html.find(close, start + 1);
        if (end == std::string_view::npos) break;
        // The script's text is one line: a closing tag after a line break
        // does not end it, and the next opening tag is tried.
        if (end <= lineEnd) return html.substr(start, end - start);
    }
    return {};
}
