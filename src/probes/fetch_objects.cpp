#include "probes/fetch_objects.h"

namespace morvik::probes {

namespace {

// A buffer above this size is released instead of kept in the pool.
constexpr std::size_t kMaxKeptCapacity = 1 << 20;

void clearKeeping(std::string& s) {
  s.clear();
  if (s.capacity() > kMaxKeptCapacity) s.shrink_to_fit();
}

}  // namespace

void Request::clear() { clearKeeping(uri); }

void Response::clear() {
  answer.clear();
  clearKeeping(answer.body);
  clearKeeping(answer.scratch);
  clearKeeping(decoded);
  clearKeeping(failure);
}

ObjectPool<Request>& requestPool() {
  static auto* const pool = new ObjectPool<Request>();  // never deleted
  return *pool;
}

ObjectPool<Response>& responsePool() {
  static auto* const pool = new ObjectPool<Response>();  // never deleted
  return *pool;
}

}  // namespace morvik::probes
