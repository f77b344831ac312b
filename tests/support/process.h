// Running programs from a test: to their end with their output captured, and under strace to
// count their system calls and kill them at each one in turn.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace norvo_test {

// LeakSanitizer cannot run under ptrace: the sanitizer build's programs run under strace
// without it (pass as "-E", kNoLeakCheck).
inline constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

inline bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a program to its end: its exit code (-1 when killed) and its standard output, with its
// standard error too when `withStderr`.
inline std::pair<int, std::string> Execute(const std::vector<std::string>& args,
                                           bool withStderr = false) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    if (withStderr) dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The name of the call on a line of strace output written with -f and -qq ("<pid> name(args)
// = result", the pid padded with blanks); empty for a line that starts no call (the rest of
// a call that was interrupted).
inline std::string TracedCallName(const std::string& line) {
  std::size_t b = line.find_first_not_of("0123456789");
  b = line.find_first_not_of(' ', b);
  const std::size_t paren = line.find('(', b);
  if (b == std::string::npos || paren == std::string::npos ||
      line.find("resumed") != std::string::npos) {
    return "";
  }
  return line.substr(b, paren - b);
}

// The number of calls of each kind in the strace output file `trace` (written with -o, -f and
// -qq), which is removed.
inline std::map<std::string, int> CountTracedCalls(const std::string& trace) {
  std::map<std::string, int> calls;
  {
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
      const std::string name = TracedCallName(line);
      if (!name.empty()) ++calls[name];
    }
  }
  std::remove(trace.c_str());
  return calls;
}

// For each call counted in `calls`, the nth of its kind for every n: calls `run` with the call's
// name, n and the strace options that kill the program at that call.
inline void ForEachCallKill(
    const std::map<std::string, int>& calls,
    const std::function<void(const std::string& name, int n, const std::vector<std::string>& kill)>&
        run) {
  for (const auto& [name, count] : calls) {
    for (int n = 1; n <= count; ++n) {
      run(name, n,
          {"-e", "trace=" + name, "-e", "inject=" + name + ":signal=KILL:when=" + std::to_string(n)});
    }
  }
}

}  // namespace norvo_test
