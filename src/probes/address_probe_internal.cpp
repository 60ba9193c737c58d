#include "probes/address_probe_internal.h"

#include "probes/web_fetch.h"

namespace morvik {

void getIPFrom(std::string_view url, Rendezvous<std::string>& retChan) {
  WebFetch fetch;  // gives its objects back only after the send below
  const FetchResult result = fetch.run(url, "text/plain");
  retChan.send(std::string(result.text));
}

}  // namespace morvik
