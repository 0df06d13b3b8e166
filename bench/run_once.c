/* Starts one program the same way for every side of a comparison and tells what it cost:
   fork and exec from this small process (so the child's peak memory is its own, not the
   bench's), standard input and output on /dev/null, timed from the fork to the exit.

       run_once DIR PROGRAM [ARG]...
   prints "WALL_SECONDS CPU_SECONDS PEAK_KIB EXIT_STATUS" on one line. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval t) { return (double)t.tv_sec + t.tv_usec / 1e6; }

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: run_once DIR PROGRAM [ARG]...\n", stderr);
    return 2;
  }
  int null = open("/dev/null", O_RDWR);
  if (null < 0) return 2;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(argv[1]) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  if (pid < 0) return 2;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%.9f %.6f %ld %d\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime),
         usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
