// ZARN_EXPORT marks what the Zarn library exports: the bus classes, the
// socket classes, the callback interfaces and the C functions. Everything
// else is hidden (the build sets hidden visibility by default).
#pragma once

#if defined(_WIN32)
#if defined(ZARN_BUILDING)
#define ZARN_EXPORT __declspec(dllexport)
#elif defined(ZARN_STATIC_LAYER)
#define ZARN_EXPORT
#else
#define ZARN_EXPORT __declspec(dllimport)
#endif
#else
#define ZARN_EXPORT __attribute__((visibility("default")))
#endif

#if defined(__MINGW32__)
// mingw would check against msvcrt's formats; the library formats with the
// C99 ones, so check against those.
#define ZARN_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define ZARN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZARN_PRINTF(fmt, args)
#endif
