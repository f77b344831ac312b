// Starting programs from norvoctl's tests as a user would: in the user's environment, with
// their standard output and error in files of their own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <string>
#include <vector>

extern char** environ;

namespace norvoctl_test {

// This process's environment with its NORVO variables replaced by a user directory T:\ on
// the drive whose host folder is `driveRoot`.
inline std::vector<std::string> UserEnv(const std::string& driveRoot) {
  std::vector<std::string> env = {"NORVOUSR=T:\\", "NORVODRIVES=C=/;T=" + driveRoot};
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("NORVO", 0) != 0) env.push_back(v);
  }
  return env;
}

// Starts `args` with the environment `env`, standard input from `input` and standard output
// and error into the files `base` + ".out" and ".err".
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& base, const std::string& input = "/dev/null") {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  const std::string out = base + ".out", err = base + ".err";
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0) << args[0];
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

}  // namespace norvoctl_test
