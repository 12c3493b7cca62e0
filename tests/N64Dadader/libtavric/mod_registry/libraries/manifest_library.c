// A library a mod's manifest lists: the declared version and the exports it names, as the compile
// definitions choose (one of them faults when called with a null pointer).
#include <stdint.h>

int32_t tavric_api_version = 1;

#ifdef EXPORT_INIT
int init(void) { return 1; }
#endif
#ifdef EXPORT_GO
int go(void) { return 2; }
#endif
#ifdef EXPORT_FAULT
// Writes through a null pointer.
void fault(volatile int* target) { *target = 3; }
#endif
