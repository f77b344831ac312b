/*
 * Formats the same arguments with dosrt::Format and the host's snprintf and demands equal text and
 * equal return values, then checks truncation against fixed results.
 */
#include "platform/dosrt/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The formats the client and libstdc++ use, against the host's C library.
TEST(DosFormat, MatchesTheHostLibrary) {
  char ours[128], host[128];
  // Both calls are arguments, so both buffers are filled before the body compares them.
  const auto same = [&](int n1, int n2) {
    EXPECT_EQ(n1, n2);
    EXPECT_STREQ(ours, host);
  };
  same(dosrt::Format(ours, sizeof ours, "%c%05d", 'F', 4711), std::snprintf(host, sizeof host, "%c%05d", 'F', 4711));
  same(dosrt::Format(ours, sizeof ours, "%04d|%02d", 7, 123), std::snprintf(host, sizeof host, "%04d|%02d", 7, 123));
  same(dosrt::Format(ours, sizeof ours, "%-6s|%6s|%.2s", "ab", "cd", "xyz"),
       std::snprintf(host, sizeof host, "%-6s|%6s|%.2s", "ab", "cd", "xyz"));
  same(dosrt::Format(ours, sizeof ours, "%d %u %x %X %ld", -5, 4000000000u, 0xbeefu, 0xbeefu, -123456789L),
       std::snprintf(host, sizeof host, "%d %u %x %X %ld", -5, 4000000000u, 0xbeefu, 0xbeefu, -123456789L));
  same(dosrt::Format(ours, sizeof ours, "%.3f %g %e", 2.0 / 3, 0.5, 12345.678),
       std::snprintf(host, sizeof host, "%.3f %g %e", 2.0 / 3, 0.5, 12345.678));
  same(dosrt::Format(ours, sizeof ours, "100%%"), std::snprintf(host, sizeof host, "100%%"));
}

TEST(DosFormat, CutsAtTheBufferAndCountsTheWholeText) {
  char buf[6] = "zzzzz";
  // The return value is the full length, 10, though only five characters and the terminator fit. A
  // one-byte buffer gets just the terminator, and a null buffer of size 0 is only measured:
  // "10-20" counts 5.
  EXPECT_EQ(dosrt::Format(buf, sizeof buf, "%s", "abcdefghij"), 10);
  EXPECT_STREQ(buf, "abcde");
  char one[1] = {'x'};
  EXPECT_EQ(dosrt::Format(one, 1, "%d", 12345), 5);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(dosrt::Format(nullptr, 0, "%d-%d", 10, 20), 5);
}

}  // namespace
