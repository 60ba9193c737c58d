#pragma once

#include <string>

#include "probes/ip_data.h"
#include "queue/rendezvous.h"

namespace morvik {

// Asks the geolocation service for the public address and its location.
// Sends one text on retChan (the address and a line feed, or a failure text
// beginning "ERR: "); on success only, then sends one record on recChan and
// closes it.
void getIPData(Rendezvous<std::string>& retChan, Rendezvous<IPData>& recChan);

}  // namespace morvik
