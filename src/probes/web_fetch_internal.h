// The web fetch's steps on given objects and exchange options; WebFetch::run
// uses the pooled objects and the default options. Tests use this to set
// short time limits or a stand-in resolver.
#pragma once

#include <string_view>

#include "probes/fetch_objects.h"
#include "probes/https_client.h"
#include "probes/web_fetch.h"

namespace morvik::fetch {

// The default content type of an answer without a (non-empty) Content-Type.
inline constexpr std::string_view kDefaultContentType = "text/plain; charset=utf-8";

// Fetches url into response and tests the answer. The outcome's text points
// into response.
FetchResult webFetch(Request& request, Response& response, std::string_view url,
                     std::string_view contentTypePrefix, const ExchangeOptions& options);

}  // namespace morvik::fetch
