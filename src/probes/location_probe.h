#pragma once

#include <string>
#include <string_view>

#include "probes/ip_data.h"
#include "queue/rendezvous.h"

namespace morvik::probes {

// Asks the geolocation service at url (https://HOST[:PORT]/PATH) for the
// public address and its location. Sends one text on retChan (the address and
// a line feed, or a failure text beginning "ERR: "); on success only, then
// sends one record on recChan and closes it.
void getIPData(std::string_view url, queue::Rendezvous<std::string>& retChan, queue::Rendezvous<IPData>& recChan);

}  // namespace morvik::probes
