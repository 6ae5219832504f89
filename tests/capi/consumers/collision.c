/* A C program with headers of its own named like the library's
 * (platform/lock.h, platform/export.h, bus/Zarn.h, capi/ZarnC.h), first on
 * its include path: the library's headers must still find their own. */
#include <zarn/ZarnBus.h>
#include <zarn/ZarnC.h>

#define OWN_HEADERS
#include "capi/ZarnC.h"
#include "platform/lock.h"

int main(void) { return OWN_PLATFORM_LOCK_H + OWN_CAPI_ZARNC_H == 2 && ZarnGetVersion() ? 0 : 1; }
