#pragma once

#include "common/unique_fd.h"

namespace morvik::runner {

using morvik::UniqueFd;

// Moves fd above the three standard descriptors (keeping close-on-exec), so
// that the child's dup2 onto 0, 1 and 2 never meets one of our own
// descriptors already sitting there. Returns 0 or an error number.
int liftAboveStandard(UniqueFd& fd);

}  // namespace morvik::runner
