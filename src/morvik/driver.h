// The sequence driver: the tool's whole run, from the banner to the exit.
// Nothing throws out of it; every failed check ends the process with 255.
#pragma once

#include <string>

#include "probes/ip_data.h"
#include "queue/rendezvous.h"

namespace morvik {

// Runs the whole sequence and ends the process: exit status 0 after the
// closing line, 255 at the first failed check. Never returns.
[[noreturn]] void runSequence();

// The two probes with this build's service URLs. Each build of the tool
// defines them beside its URLs, in the file generated from service_urls.cpp.in.
void getIP(queue::Rendezvous<std::string>& retChan);
void getIPData(queue::Rendezvous<std::string>& retChan, queue::Rendezvous<probes::IPData>& recChan);

// Starts making, on a detached task of its own, what the two probes share and
// need no network for (probes::prepareWebFetch), so that it is done while the
// first commands run. Call it once every thread made from then on is to
// inherit the calling thread's signal mask. Defined beside the two probes.
void prepareFetches();

}  // namespace morvik
