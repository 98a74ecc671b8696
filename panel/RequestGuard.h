// Which requests the panel server answers at all. The server listens on the
// loopback interface only, but a web page in any browser on this machine can
// still reach it: a foreign Host (DNS rebinding) or a state-changing request
// from a foreign page is refused with 403. Pure functions; any thread.
#pragma once

#include <string>

namespace httplib {
struct Request;
}

// "localhost:<port>", "127.0.0.1:<port>" or "[::1]:<port>" (host part in any case).
bool IsPanelHost(const std::string& host, int port);

// "http://" followed by one of the panel's hosts.
bool IsPanelOrigin(const std::string& origin, int port);

// The request's Host is the panel's, and a POST, PUT or DELETE carries no
// foreign Origin and no "Sec-Fetch-Site: cross-site".
bool IsRequestAllowed(const httplib::Request& req, int port);
