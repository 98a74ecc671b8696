// The HTTPS client for the platform's passport host (the account routes' QR
// login and logout). The host is the ZIBU_ENDPOINT_PASSPORT setting. Built by
// the panel server's worker; one request at a time (the library serializes
// the requests of one client).
#pragma once

#include <memory>

namespace httplib {
class Client;
}

// Port from the setting (443 by default), connection time-out 1 s,
// redirects followed, server certificate verified, read and write time-outs
// at the library's 5 s. Null when the endpoint setting is malformed (logged).
std::unique_ptr<httplib::Client> MakePassportClient();
