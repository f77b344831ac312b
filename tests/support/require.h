// What a test needs of the machine it runs on: a program on PATH, root. Looked up when the
// test runs, never when the build is configured.
//
//   NORVO_REQUIRE_PROGRAM("tmux");     // in a test body or SetUp
//   NORVO_REQUIRE_ROOT("mounting a small tmpfs");
//
// When the need is not met, a test on a developer's machine is skipped with a loud line on
// standard error; under CI (CI=true) it fails, so a run that could not test never reports
// success.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace norvo_test {

// CI=true (or 1, in any letter case).
inline bool OnCi() {
  const char* v = std::getenv("CI");
  if (!v) return false;
  std::string s(v);
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s == "true" || s == "1";
}

// The full path of an executable `name` on PATH, or "" when there is none.
inline std::string FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

inline std::string NotRunLine(std::string_view why) {
  return "*** NOT RUN: " + std::string(why) + " ***";
}

}  // namespace norvo_test

// Skips (developer) or fails (CI) the current test when `ok` is false.
#define NORVO_REQUIRE(ok, why)                                                          \
  do {                                                                                  \
    if (!(ok)) {                                                                        \
      const std::string norvo_line_ = ::norvo_test::NotRunLine(why);                    \
      std::cerr << norvo_line_ << std::endl;                                            \
      if (::norvo_test::OnCi()) FAIL() << norvo_line_ << " (required under CI=true)";   \
      GTEST_SKIP() << norvo_line_;                                                      \
    }                                                                                   \
  } while (0)

#define NORVO_REQUIRE_PROGRAM(name) \
  NORVO_REQUIRE(!::norvo_test::FindProgram(name).empty(), std::string(name) + " is not on PATH")

#define NORVO_REQUIRE_ROOT(what) \
  NORVO_REQUIRE(::geteuid() == 0, std::string(what) + " needs root; run the suite as root")
