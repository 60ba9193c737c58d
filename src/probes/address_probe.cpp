#include "probes/address_probe.h"

#include "probes/address_probe_internal.h"
#include "probes/service_urls.h"

namespace morvik {

void getIP(Rendezvous<std::string>& retChan) { getIPFrom(kAddressUrl, retChan); }

}  // namespace morvik
