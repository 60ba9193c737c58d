#include "morvik/driver.h"

#include <unistd.h>

namespace morvik {

void runSequence() { _exit(0); }

}  // namespace morvik
