#include "probes/address_probe.h"

#include <optional>

#include "probes/web_fetch.h"

namespace morvik::probes {

void getIP(std::string_view url, queue::Rendezvous<std::string>& retChan) {
  std::optional<WebFetch> fetch;  // gives its objects back only after the send below
  std::string text;
  try {
    fetch.emplace();
    text = fetch->run(url, "text/plain").text;
  } catch (...) {  // only allocation throws
    text = outOfMemoryText();
  }
  retChan.send(std::move(text));
}

}  // namespace morvik::probes
