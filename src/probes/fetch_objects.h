// The request and response objects of the web fetch, and their two
// process-wide pools. A response keeps its buffers when cleared, so the next
// fetch reuses them; only an unusually large buffer is given back to the
// system.
#pragma once

#include <string>

#include "https/answer.h"
#include "probes/object_pool.h"

namespace morvik::probes {

struct Request {
  std::string uri;

  void clear();
};

struct Response {
  https::Answer answer;
  std::string decoded;  // the body after gzip decoding
  std::string failure;  // "ERR: ...\n" when the fetch failed

  void clear();
};

ObjectPool<Request>& requestPool();
ObjectPool<Response>& responsePool();

}  // namespace morvik::probes
