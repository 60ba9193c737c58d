#pragma once

#include <string>

#include "queue/rendezvous.h"

namespace morvik {

// Asks the address-echo service for the machine's public address and sends
// exactly one text on retChan: the body unchanged, or a failure text
// beginning "ERR: ".
void getIP(Rendezvous<std::string>& retChan);

}  // namespace morvik
