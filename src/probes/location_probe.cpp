#include "probes/location_probe.h"

#include "probes/location_probe_internal.h"
#include "probes/service_urls.h"

namespace morvik {

void getIPData(Rendezvous<std::string>& retChan, Rendezvous<IPData>& recChan) {
  getIPDataFrom(kLocationUrl, retChan, recChan);
}

}  // namespace morvik
