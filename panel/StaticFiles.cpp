/*
 * Maps request paths to files under one folder and picks a content type for them. The constructor
 * checks once whether the folder is a directory, and Resolve returns nothing for the whole run if
 * it was not. Resolve first rejects the request path, then builds the file path as text and checks
 * that it names a regular file. ContentType is static and works only from the file name's
 * extension.
 */
#include "panel/StaticFiles.h"

#include <system_error>
#include <utility>

StaticFiles::StaticFiles(const std::filesystem::path& folder) : m_folder(folder)
{
    std::error_code ec;
    // The error_code overload turns a failed check into false instead of an exception, so an
    // unreadable folder counts as not mounted.
    m_mounted = std::filesystem::is_directory(folder, ec);
}

std::optional<std::filesystem::path> StaticFiles::Resolve(const std::string& urlPath) const
{
    if (!m_mounted || urlPath.empty() || urlPath.front() != '/') return std::nullopt;
    if (urlPath.find('\0') != std::string::npos) return std::nullopt;

    // Refuse every ".." segment: no request climbs out of the folder.
    size_t start = 1;
    // The `<=` lets an empty last segment be visited: for "/a/" the loop sees "a" and then "", and
    // stops when start passes the size.
    while (start <= urlPath.size()) {
        size_t end = urlPath.find('/', start);
        if (end == std::string::npos) end = urlPath.size();
        // For "/a/../b" the segments are "a", "..", "b", and the second one refuses the request; a
        // segment such as "..x" has length 3 and passes.
        if (urlPath.compare(start, end - start, "..") == 0 && end - start == 2) return std::nullopt;
        start = end + 1;
    }

    std::string relative = urlPath.substr(1);
    // "/" becomes "index.html" and "/docs/" becomes "docs/index.html".
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    // Joined as text: path's operator/ would let "//etc/passwd" replace the folder.
    std::filesystem::path file = m_folder.string() + "/" + relative;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

const char* StaticFiles::ContentType(const std::filesystem::path& file)
{
    static const std::pair<const char*, const char*> types[] = {
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"txt", "text/plain"},
        {"vtt", "text/vtt"},
        {"apng", "image/apng"},
        {"avif", "image/avif"},
        {"bmp", "image/bmp"},
        {"gif", "image/gif"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"mp4", "video/mp4"},
        {"mpeg", "video/mpeg"},
        {"webm", "video/webm"},
        {"mp3", "audio/mp3"},
        {"mpga", "audio/mpeg"},
        {"weba", "audio/webm"},
        {"wav", "audio/wave"},
        {"otf", "font/otf"},
        {"ttf", "font/ttf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"7z", "application/x-7z-compressed"},
        {"atom", "application/atom+xml"},
        {"pdf", "application/pdf"},
        {"json", "application/json"},
        {"rss", "application/rss+xml"},
        {"tar", "application/x-tar"},
        {"xht", "application/xhtml+xml"},
        {"xhtml", "application/xhtml+xml"},
        {"xslt", "application/xslt+xml"},
        {"xml", "application/xml"},
        {"gz", "application/gzip"},
        {"zip", "application/zip"},
        {"wasm", "application/wasm"},
    };
    std::string ext = file.extension().string();
    // extension() keeps the dot, as in ".png", which is dropped here; for "app.tar.gz" only "gz"
    // is left.
    if (!ext.empty()) ext.erase(0, 1);
    // The match is exact and case-sensitive, so "PNG" or a name without an extension falls through
    // to the default.
    for (const auto& [name, type] : types)
        if (ext == name) return type;
    return "application/octet-stream";
}
