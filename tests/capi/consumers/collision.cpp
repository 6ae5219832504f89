// The C++ side of collision.c: the class interface too.
#include <zarn/ZarnBus.h>
#include <zarn/ZarnC.h>

#include <zarn/Zarn>

#define OWN_HEADERS
#include "bus/Zarn.h"
#include "platform/export.h"
#include "platform/lock.h"

int main() { return OWN_BUS_ZARN_H + OWN_PLATFORM_EXPORT_H == 2 && Zarn::GetVersion() ? 0 : 1; }
