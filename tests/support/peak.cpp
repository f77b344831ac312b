// norvo-peak: runs a program and tells its peak resident memory.
//
//   norvo-peak OUTFILE PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM to its end, then writes "PEAK <KiB>" (the program's ru_maxrss) into OUTFILE
// and exits with the program's exit code (128 + the signal when it was killed). A program
// started straight from a test would count the test's own memory as its own: the kernel
// gives a new program the peak of the process it replaced, and a test that made large files
// has a large peak. This program is small when it starts the one measured.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: norvo-peak OUTFILE PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "PEAK %ld\n", usage.ru_maxrss);
    std::fclose(out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
