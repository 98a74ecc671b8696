/*
 * Builds the passport host's HTTPS client from the configured endpoint, following redirects; null
 * when no endpoint is available.
 */
#include "panel/PassportClient.h"

#include <httplib.h>

#include "bilibili/Endpoints.h"

std::unique_ptr<httplib::Client> MakePassportClient()
{
    auto endpoint = GetEndpoint(EndpointRole::Passport);
    if (!endpoint) return nullptr;
    auto client = MakeHttpsClient(*endpoint);
    client->set_follow_location(true);
    return client;
}
