// The colour decision's inputs taken from the running process: its
// environment, the kernel's version file and the capability database.
#pragma once

#include "console/colour_level.h"

namespace morvik::console {

ColourInputs systemInputs();

// Opens path, reads it once (at most 1024 bytes) and closes it.
VersionFileRead readVersionFile(const char* path);

}  // namespace morvik::console
