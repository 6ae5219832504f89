// What the C interface's functions share inside the library.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/trace.h"

namespace zarn_capi {

// The formatting functions expand into a buffer of this size.
constexpr int kFormatBuffer = 2048;

// Expand: expands format into buffer; false, with a trace line naming the
// caller, when there is no format or the text does not fit (the text is
// refused, not cut).
inline bool Expand(char (&buffer)[kFormatBuffer], const char* caller, const char* format,
                   va_list args) {
  if (!format) {
    ZarnTrace("%s: no format, nothing done\n", caller);
    return false;
  }
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (length < 0 || length >= kFormatBuffer) {
    ZarnTrace("%s: expanded text of %d characters does not fit in %d bytes, refused\n", caller,
              length, kFormatBuffer);
    return false;
  }
  return true;
}

// SynchronousBusLock: held while a synchronous bus is made or destroyed
// (ZarnInit, ZarnBusCreate, ZarnBusDestroy), so that two threads never make
// two at once. Never held while calling into the application.
std::mutex& SynchronousBusLock();

}  // namespace zarn_capi
