// getIP with the URL as a parameter, so tests can point it at a local
// service; getIP passes the built-in address-echo URL.
#pragma once

#include <string>
#include <string_view>

#include "queue/rendezvous.h"

namespace morvik {

// Fetches url (prefix "text/plain") and sends exactly one text on retChan:
// the body as received, or the failure text.
void getIPFrom(std::string_view url, Rendezvous<std::string>& retChan);

}  // namespace morvik
