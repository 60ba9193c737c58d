#pragma once

#include <string>
#include <string_view>

#include "queue/rendezvous.h"

namespace morvik::probes {

// Asks the address-echo service at url (https://HOST[:PORT]/PATH) for the
// machine's public address and sends exactly one text on retChan: the body
// unchanged, or a failure text beginning "ERR: ".
void getIP(std::string_view url, queue::Rendezvous<std::string>& retChan);

}  // namespace morvik::probes
