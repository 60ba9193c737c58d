#include "probes/address_probe.h"

#include "probes/web_fetch.h"

namespace morvik::probes {

void getIP(std::string_view url, queue::Rendezvous<std::string>& retChan) {
  WebFetch fetch;  // gives its objects back only after the send below
  const FetchResult result = fetch.run(url, "text/plain");
  retChan.send(std::string(result.text));
}

}  // namespace morvik::probes
