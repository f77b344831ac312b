// Runs a test program with its temporary drives on a private file server: starts smbd
// (tests/support/smbd.h), sets NORVO_TEST_SMB and NORVOSMBAUTH for the program, runs it to its
// end, stops smbd, and exits with the program's exit code.
//
//   norvo-smb-run PROGRAM [ARGUMENTS...]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/smbd.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: norvo-smb-run PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  if (geteuid() != 0 || norvo_test::FindSbin("smbd").empty()) {
    const std::string line = norvo_test::NotRunLine("the tests on a file server need root and smbd");
    std::fprintf(stderr, "%s\n", line.c_str());
    return norvo_test::OnCi() ? 1 : 0;
  }
  norvo_test::SmbServer server;
  const std::string spec = server.Url() + " " + server.Share();
  setenv("NORVO_TEST_SMB", spec.c_str(), 1);
  setenv("NORVOSMBAUTH", server.AuthFile().c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
