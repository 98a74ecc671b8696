// The surroundings of a benchmark child that runs the whole program: a fresh
// HOME (and XDG folders) under the temporary folder, and every platform host
// pointed at a closed port on 127.0.0.1, so that a measurement never sends a
// request to the real platform or the project site.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bilibili/Endpoints.h"

// Returns the new HOME, or an empty text when it cannot be made.
inline std::string UseBenchHome()
{
    std::string home = (std::filesystem::temp_directory_path() / "zibu-bench-XXXXXX").string();
    if (!mkdtemp(home.data())) return {};
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    for (EndpointRole role : {EndpointRole::Api, EndpointRole::Live, EndpointRole::Passport, EndpointRole::Space,
                              EndpointRole::Main, EndpointRole::LiveRoom, EndpointRole::Post, EndpointRole::Site})
        setenv(EndpointVariable(role), "https://127.0.0.1:9", 1);
    return home;
}
