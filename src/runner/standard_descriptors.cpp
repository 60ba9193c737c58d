/*
 * Swaps a descriptor below 3 for a close-on-exec duplicate numbered 3 or higher, which fd then
 * holds.
 */
#include "runner/standard_descriptors.h"

#include <fcntl.h>

#include <cerrno>

namespace morvik::runner {

int liftAboveStandard(UniqueFd& fd) {
  if (fd.get() > 2) return 0;
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return errno;
  fd.reset(lifted);
  return 0;
}

}  // namespace morvik::runner
