// Environment, command line, clock and random numbers.
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <random>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/internal.h"

namespace dosfs {
namespace {

// Answers environment, command-line, clock and random-number requests from process-wide state that
// setters can replace. A lookup goes either to the fake map or to the host's environment, and the
// clock gives the host time, a shifted host time or a fixed one. Random numbers come from one
// shared generator that Randomize reseeds. g_mutex is not recursive, so code holding it must not
// call a function here that locks it again.
std::mutex g_mutex;
bool g_fakeEnv = false;
std::map<std::string, std::string, std::less<>> g_env;
std::string g_commandLine;

enum class TimeMode { Real, Fixed, Offset };
TimeMode g_timeMode = TimeMode::Real;
DateTime g_fixed;
std::int64_t g_offset = 0;

// The constant seed makes each run draw the same sequence until Randomize is called.
std::mt19937_64 g_random{0x6E6F72766FULL};

}  // namespace

// Once faking is on, a name absent from the map counts as unset; the host's environment is not
// consulted. `fake` is read under the same lock as the value, so the two agree.
std::optional<std::string> RawEnv(std::string_view name, bool& fake) {
  std::lock_guard lock(g_mutex);
  fake = g_fakeEnv;
  if (g_fakeEnv) {
    auto it = g_env.find(name);
    if (it == g_env.end()) return std::nullopt;
    return it->second;
  }
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> LookupEnv(std::string_view name) {
  bool fake = false;
  std::optional<std::string> value = RawEnv(name, fake);
  // Only host values are converted; fake ones are stored in the client's encoding already.
  if (value && !fake) return FromUtf8(*value);
  return value;
}

std::string GetEnv(std::string_view name) { return LookupEnv(name).value_or(std::string()); }

// The first call hides the whole host environment, even when it passes nullopt, which removes the
// name.
void SetFakeEnv(std::string_view name, std::optional<std::string> cpValue) {
  std::lock_guard lock(g_mutex);
  g_fakeEnv = true;
  if (cpValue) {
    g_env.insert_or_assign(std::string(name), *cpValue);
  } else {
    auto it = g_env.find(name);
    if (it != g_env.end()) g_env.erase(it);
  }
}

void ClearFakeEnv() {
  std::lock_guard lock(g_mutex);
  g_fakeEnv = false;
  g_env.clear();
}

// Skips argv[0] and adds no quoting: the arguments "a b" and "c" become "a b c".
void SetCommandLine(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += FromUtf8(argv[i]);
  }
  SetCommandLineText(std::move(text));
}

void SetCommandLineText(std::string cpText) {
  std::lock_guard lock(g_mutex);
  g_commandLine = std::move(cpText);
}

const std::string& CommandLine() { return g_commandLine; }

namespace {

DateTime FromTm(const std::tm& tm) {
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The real time plus the offset, as seconds and microseconds.
void RealTime(std::time_t& seconds, long& micros, std::int64_t offset) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  seconds = static_cast<std::time_t>(tv.tv_sec + offset);
  micros = static_cast<long>(tv.tv_usec);
}

}  // namespace

DateTime Now() {
  TimeMode mode;
  DateTime fixed;
  std::int64_t offset;
  {
    std::lock_guard lock(g_mutex);
    mode = g_timeMode;
    fixed = g_fixed;
    offset = g_offset;
  }
  if (mode == TimeMode::Fixed) return fixed;
  std::time_t seconds;
  long micros;
  RealTime(seconds, micros, mode == TimeMode::Offset ? offset : 0);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return FromTm(tm);
}

// A fixed time yields whole seconds, 13:30:15 giving 48615; otherwise microseconds are added as a
// fraction.
double SecondsSinceMidnight() {
  std::lock_guard lock(g_mutex);
  if (g_timeMode == TimeMode::Fixed) {
    return g_fixed.hour * 3600.0 + g_fixed.minute * 60.0 + g_fixed.second;
  }
  std::time_t seconds;
  long micros;
  RealTime(seconds, micros, g_timeMode == TimeMode::Offset ? g_offset : 0);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + static_cast<double>(micros) / 1e6;
}

void SetFixedTime(const DateTime& when) {
  std::lock_guard lock(g_mutex);
  g_timeMode = TimeMode::Fixed;
  g_fixed = when;
}

void SetTimeOffset(std::int64_t seconds) {
  std::lock_guard lock(g_mutex);
  g_timeMode = TimeMode::Offset;
  g_offset = seconds;
}

void ClearTimeOverride() {
  std::lock_guard lock(g_mutex);
  g_timeMode = TimeMode::Real;
  g_offset = 0;
}

void Randomize() {
  // The time of day to the microsecond, mixed with the process id: two runs started in the
  // same second (or two stations started at once) still differ.
  const double tod = SecondsSinceMidnight();
  std::uint64_t seed = static_cast<std::uint64_t>(tod * 1e6);
  // A day's microseconds fit in 37 bits, so the shifted process id does not overlap them.
  seed ^= static_cast<std::uint64_t>(getpid()) << 40;
  Randomize(seed);
}

void Randomize(std::uint64_t seed) {
  std::lock_guard lock(g_mutex);
  // seed_seq takes 32-bit values, so both halves are passed; the process id sits in the upper one.
  std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
  g_random.seed(seq);
}

std::uint32_t RandomBelow(std::uint32_t n) {
  if (n == 0) return 0;
  std::lock_guard lock(g_mutex);
  // Rejection sampling over the largest multiple of n below 2^64: uniform, no modulo bias.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % n + 1) % n;
  // For n = 10, 2^64 leaves remainder 6, so the top 6 values are redrawn; for n = 8 none are.
  std::uint64_t v;
  do {
    v = g_random();
  } while (v > limit);
  return static_cast<std::uint32_t>(v % n);
}

}  // namespace dosfs
