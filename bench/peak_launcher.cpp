// ztr_bench_peak: runs a program as its own child and tells its peak
// resident set. The kernel charges a process with the largest memory it ever
// had, before its exec too, and a program spawned straight from the benchmark
// starts inside the benchmark's memory (posix_spawn shares it until the
// exec), so its peak would read as the benchmark's; this launcher is small,
// so its child's peak is the program's own.
//
//   ztr_bench_peak FD PROGRAM ARGS...
//
// writes "<pid>\n" to FD once the child is made, and "<peak KiB> <exit
// code>\n" once it ended (-1: ended by a signal). The child inherits
// everything else (its standard streams among it); FD it does not.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: ztr_bench_peak FD PROGRAM ARGS...\n", stderr);
    return 2;
  }
  const int report = std::atoi(argv[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::close(report);
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  ::dprintf(report, "%d\n", static_cast<int>(pid));
  int status = 0;
  rusage usage{};
  pid_t waited;
  while ((waited = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (waited != pid) return 1;
  ::dprintf(report, "%ld %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
