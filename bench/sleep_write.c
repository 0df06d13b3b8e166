/* The floor of any wait that sends a mode request every 10 ticks: a loop that only sleeps
   10.3 ms and writes one byte to DEVICE, a pseudo-terminal set raw as tuflash sets its
   line, for SECONDS seconds. Whoever started it reads the far end as the bench reads
   tuflash's line (a write that wakes a reader costs the writer more than one into a
   buffer nobody waits on) and takes its CPU; that is the least such a wait can cost on
   this machine. It sleeps until deadlines 10.3 ms apart, as the tick keeps its rate, so
   that it writes as many bytes a second as tuflash sends mode requests (a sleep of 10.3 ms
   from each write would fall behind by what the write and the wake-up take, some 3 %
   here).

       sleep_write SECONDS DEVICE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  double seconds = atof(argv[1]);
  int line = open(argv[2], O_RDWR | O_NOCTTY);
  struct termios t;
  if (line < 0 || tcgetattr(line, &t) != 0) return 1;
  cfmakeraw(&t);
  if (tcsetattr(line, TCSANOW, &t) != 0) return 1;
  const long period_ns = 10300000;
  struct timespec start, now, next;
  clock_gettime(CLOCK_MONOTONIC, &start);
  next = start;
  unsigned char byte = 0xD6;
  for (;;) {
    next.tv_nsec += period_ns;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    if (write(line, &byte, 1) != 1) return 1;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 >= seconds)
      break;
  }
  return 0;
}
