/*
 * Empties out before returning false, so no earlier contents remain in it.
 */
#include "probes/gzip.h"

namespace morvik {

bool gunzip(std::string_view, std::string& out) {
  out.clear();
  return false;
}

}  // namespace morvik
