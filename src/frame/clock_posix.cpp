/*
 * POSIX clock and pause: nanosleep writes the time left back into ts, so an interrupted sleep
 * resumes with only the remainder.
 */
#include <errno.h>
#include <time.h>

#include "frame/clock.h"

long long monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sleep_us(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
