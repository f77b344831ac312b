// RTTEST.EXE: the runtime on its own. Prints what it checks, one line each; with the word
// CRASH on its command line it ends with a CPU exception, with FAULT with a general protection
// fault (vector 0Dh, which IRQ 5 shares), with GROW it takes heap past the first XMS block,
// with THROW it lets an exception end the run (as std::terminate would).
#include <map>
#include <stdexcept>
#include <stdio.h>
#include <string>
#include <vector>

#include "platform/dosrt/rt.h"

namespace {

bool HasWord(const char* word) {
  const auto* tail = static_cast<const char*>(dosrt::RealPtr(dosrt::Boot().psp_seg, 0x80));
  const std::string line(tail + 1, static_cast<unsigned char>(tail[0]));
  return line.find(word) != std::string::npos;
}

void Check(bool ok, const char* what) { printf("%s %s\r\n", ok ? "OK" : "FAILED", what); }

}  // namespace

int dosrt::Main() {
  printf("RTTEST start, XMS %u KB\r\n", static_cast<unsigned>(dosrt::XmsKiB()));
  std::vector<int> v;
  for (int i = 0; i < 10000; ++i) v.push_back(i * 3);
  long sum = 0;
  for (int x : v) sum += x;
  Check(sum == 149985000L, "vector");
  std::map<std::string, int> m;
  for (int i = 0; i < 2000; ++i) m[std::to_string(i)] = i;
  bool ordered = m.begin()->first == "0" && m.rbegin()->first == "999" && m.size() == 2000;
  m.erase("1000");
  Check(ordered && m.count("1000") == 0 && m.at("1999") == 1999, "map and string");
  std::string s = "Norvo";
  for (int i = 0; i < 12; ++i) s += s.substr(0, 5);
  Check(s.size() == 65, "string growth");
  bool caught = false;
  try {
    (void)m.at("nope");
  } catch (const std::out_of_range&) {
    caught = true;
  }
  Check(caught, "exception");
  char buf[64];
  snprintf(buf, sizeof buf, "%c%05d|%-4s|%x|%.2f", 'F', 42, "ab", 255u, 2.5);
  Check(std::string(buf) == "F00042|ab  |ff|2.50", buf);
  if (HasWord("GROW")) {
    std::vector<std::vector<char>> blocks;
    for (int i = 0; i < 24; ++i) blocks.emplace_back(256 * 1024, static_cast<char>(i));
    bool intact = true;
    for (int i = 0; i < 24; ++i) intact = intact && blocks[i][1000] == static_cast<char>(i);
    Check(intact, "heap grown to 6 MB");
    printf("XMS now %u KB\r\n", static_cast<unsigned>(dosrt::XmsKiB()));
  }
  if (HasWord("CRASH")) {
    printf("provoking a CPU exception\r\n");
    volatile int zero = 0;
    volatile int r = 100 / zero;
    (void)r;
  }
  if (HasWord("FAULT")) {
    printf("provoking a general protection fault\r\n");
    asm volatile("movw $0x1234, %%ax\n\tmovw %%ax, %%fs" : : : "eax", "memory");
  }
  if (HasWord("THROW")) throw std::runtime_error("uncaught");
  printf("emulated instructions %u\r\n", static_cast<unsigned>(dosrt::EmulatedInstructions()));
  printf("RTTEST end\r\n");
  return 7;
}
