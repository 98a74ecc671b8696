// The panel page's files, served for GET and HEAD from one folder. The folder
// is looked for once, when the server starts: missing then, nothing is served
// for the rest of the run. Paths that would leave the folder are refused.
// Any thread after construction (read-only).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class StaticFiles {
public:
    explicit StaticFiles(const std::filesystem::path& folder);

    bool IsMounted() const { return m_mounted; }

    // The file that the (decoded) request path names: "/" and paths ending in
    // "/" name the "index.html" of that folder. Nothing for a path with a ".."
    // or NUL segment, a missing file or anything but a regular file.
    std::optional<std::filesystem::path> Resolve(const std::string& urlPath) const;

    // The content type by file extension; "application/octet-stream" for an
    // extension we do not know.
    static const char* ContentType(const std::filesystem::path& file);

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};
