// getIPData with the URL as a parameter, so tests can point it at a local
// service; getIPData passes the built-in geolocation URL.
#pragma once

#include <string>
#include <string_view>

#include "probes/ip_data.h"
#include "queue/rendezvous.h"

namespace morvik {

// Fetches url (prefix "application/json") and reads the answer into a record.
// Sends exactly one text on retChan; on success only, then one record on
// recChan, and closes recChan.
void getIPDataFrom(std::string_view url, Rendezvous<std::string>& retChan, Rendezvous<IPData>& recChan);

}  // namespace morvik
