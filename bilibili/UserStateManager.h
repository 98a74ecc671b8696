// The link to the streaming platform: the version check of the project site.
// Any thread.
#pragma once

class UserStateManager {
public:
    // Reads "/version.txt" from the project site and stores "need_update"
    // and "latest_version"; with `notify`, a newer version also raises the
    // toast "检测到新版本", whose click opens the site. Waits for the request;
    // every outcome returns normally.
    static void CheckUpdate(bool notify);
};
