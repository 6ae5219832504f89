/* CHECK for the test programs written in C: a failed condition is written
 * to standard output as "FAIL <condition> (line N)" and counted in
 * g_failures, which the program turns into its exit status. One program
 * per translation unit, so the counter is the program's own. */
#ifndef ZARN_TEST_C_CHECK_H
#define ZARN_TEST_C_CHECK_H

#include <stdio.h>

static int g_failures = 0;

#define CHECK(cond)                                   \
  do {                                                \
    if (!(cond)) {                                    \
      printf("FAIL %s (line %d)\n", #cond, __LINE__); \
      fflush(stdout);                                 \
      ++g_failures;                                   \
    }                                                 \
  } while (0)

#endif
