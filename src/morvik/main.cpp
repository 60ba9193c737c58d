/*
 * Hands the whole run to runSequence, which ends the process itself.
 */
#include "morvik/driver.h"

int main() { morvik::runSequence(); }
