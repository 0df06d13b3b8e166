/* The floor of any wait that sends a mode request every 10 ticks: a loop that only sleeps
   10.3 ms and writes one byte to a pseudo-terminal, for SECONDS seconds. Its CPU, taken by
   whoever started it, is the least such a wait can cost on this machine. It sleeps until
   deadlines 10.3 ms apart, as the tick keeps its rate, so that it writes as many bytes a
   second as tuflash sends mode requests (a sleep of 10.3 ms from each write would fall
   behind by what the write and the wake-up take, some 3 % here).

   With DEVICE it writes there, set raw as tuflash sets its line, and whoever started it
   reads the far end as the bench reads tuflash's line: a write that wakes a reader costs
   the writer more than one into a buffer nobody waits on. Without, it opens a
   pseudo-terminal of its own and drains the master side now and then so that the line
   never fills.

       sleep_write SECONDS [DEVICE] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  int master = -1, slave = -1;
  if (argc > 2) {
    slave = open(argv[2], O_RDWR | O_NOCTTY);
    struct termios t;
    if (slave < 0 || tcgetattr(slave, &t) != 0) return 1;
    cfmakeraw(&t);
    if (tcsetattr(slave, TCSANOW, &t) != 0) return 1;
  } else {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) return 1;
  }
  const long period_ns = 10300000;
  struct timespec start, now, next;
  clock_gettime(CLOCK_MONOTONIC, &start);
  next = start;
  unsigned char byte = 0xD6, drain[256];
  for (long i = 1;; ++i) {
    next.tv_nsec += period_ns;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    if (write(slave, &byte, 1) != 1) return 1;
    if (master >= 0 && i % 256 == 0) (void)!read(master, drain, sizeof drain);
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 >= seconds)
      break;
  }
  return 0;
}
