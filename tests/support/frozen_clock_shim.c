/* A wall clock that stands still, for the real program: preloaded
   (LD_PRELOAD), it answers every reading of the real-time clock with the
   nanoseconds since 1970 in KELO_TEST_FROZEN_CLOCK_NS (negative: before
   1970). Other clocks are the system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static struct timespec frozen(void) {
    const char* text = getenv("KELO_TEST_FROZEN_CLOCK_NS");
    const long long nanos = text ? strtoll(text, NULL, 10) : 0;
    struct timespec at;
    at.tv_sec = (time_t)(nanos / 1000000000LL);
    at.tv_nsec = (long)(nanos % 1000000000LL);
    if (at.tv_nsec < 0) {
        at.tv_nsec += 1000000000L;
        at.tv_sec -= 1;
    }
    return at;
}

int clock_gettime(clockid_t clock, struct timespec* at) {
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
        *at = frozen();
        return 0;
    }
    static int (*system_clock_gettime)(clockid_t, struct timespec*);
    if (!system_clock_gettime) system_clock_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    return system_clock_gettime(clock, at);
}

int gettimeofday(struct timeval* at, void* zone) {
    (void)zone;
    const struct timespec now = frozen();
    at->tv_sec = now.tv_sec;
    at->tv_usec = now.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* at) {
    const time_t now = frozen().tv_sec;
    if (at) *at = now;
    return now;
}
