// Environment, command line, clock, random numbers and the code page.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"

namespace {

// One fake variable hides the whole host environment: NORVO_TEST_VAR has no value once NORVOUSR is
// set, and comes back after ClearFakeEnv. Host text is converted on the way in, so the UTF-8 pair
// C3 BC arrives as the single byte 81.
TEST(Environment, FakeEnvironmentReplacesTheHosts) {
  setenv("NORVO_TEST_VAR", "from host \xC3\xBC", 1);
  EXPECT_EQ(dosfs::GetEnv("NORVO_TEST_VAR"), "from host \x81");  // UTF-8 to code page
  dosfs::SetFakeEnv("NORVOUSR", "F:\\FAX\\JOE\\");
  EXPECT_EQ(dosfs::GetEnv("NORVOUSR"), "F:\\FAX\\JOE\\");
  EXPECT_FALSE(dosfs::LookupEnv("NORVO_TEST_VAR").has_value());
  // Only LookupEnv tells a variable set to nothing from one that is absent; GetEnv gives an empty
  // string for an absent one. Passing nullopt removes a fake entry.
  dosfs::SetFakeEnv("EMPTY", "");
  EXPECT_EQ(dosfs::LookupEnv("EMPTY"), std::optional<std::string>(""));
  dosfs::SetFakeEnv("EMPTY", std::nullopt);
  EXPECT_FALSE(dosfs::LookupEnv("EMPTY").has_value());
  dosfs::ClearFakeEnv();
  EXPECT_EQ(dosfs::GetEnv("NORVO_TEST_VAR"), "from host \x81");
  unsetenv("NORVO_TEST_VAR");
  EXPECT_EQ(dosfs::GetEnv("NORVO_TEST_VAR"), "");
}

// The program name is dropped and no quotes are added, so the blank inside "my letter.txt" looks
// like the blanks between arguments.
TEST(Environment, CommandLineIsTheArgumentsJoinedByBlanks) {
  const char* argv[] = {"norvo", "send", "my letter.txt", "M\xC3\xBCller"};
  dosfs::SetCommandLine(4, argv);
  EXPECT_EQ(dosfs::CommandLine(), "send my letter.txt M\x81ller");
  dosfs::SetCommandLine(1, argv);
  EXPECT_EQ(dosfs::CommandLine(), "");
  // Text set directly is kept as it is, leading blanks included.
  dosfs::SetCommandLineText("   PHONEBOOK");
  EXPECT_EQ(dosfs::CommandLine(), "   PHONEBOOK");
}

TEST(Clock, FixedAndOffsetTimes) {
  const dosfs::DateTime when{1996, 3, 7, 14, 5, 9};
  dosfs::SetFixedTime(when);
  EXPECT_EQ(dosfs::Now(), when);
  EXPECT_DOUBLE_EQ(dosfs::SecondsSinceMidnight(), 14 * 3600 + 5 * 60 + 9);
  // The fixed time must go first, or the year read next would still be 1996.
  dosfs::ClearTimeOverride();
  const dosfs::DateTime real = dosfs::Now();
  EXPECT_GE(real.year, 2020);
  const std::int64_t tenDays = 10LL * 24 * 3600;
  dosfs::SetTimeOffset(tenDays);
  const dosfs::DateTime later = dosfs::Now();
  auto seconds = [](const dosfs::DateTime& d) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    return static_cast<std::int64_t>(timegm(&tm));  // the fields as they are, no zone rules
  };
  // Ten days are 864000 seconds. The tolerance allows one hour for a daylight saving change in
  // between, plus two seconds for the time that passes between the two readings.
  EXPECT_NEAR(static_cast<double>(seconds(later) - seconds(real)), static_cast<double>(tenDays), 3602.0);
  dosfs::ClearTimeOverride();
}

TEST(Random, SeededSequencesRepeatAndStayInRange) {
  dosfs::Randomize(42);
  std::vector<std::uint32_t> first;
  for (int i = 0; i < 100; ++i) first.push_back(dosfs::RandomBelow(50000));
  dosfs::Randomize(42);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(dosfs::RandomBelow(50000), first[static_cast<std::size_t>(i)]);
  // Below 0 there is no valid result, so 0 is returned, the same as for the one-value range below
  // 1.
  EXPECT_EQ(dosfs::RandomBelow(0), 0u);
  EXPECT_EQ(dosfs::RandomBelow(1), 0u);
  // Randomize from the time of day differs from run to run (here: between two seedings).
  dosfs::Randomize();
  std::uint32_t a = dosfs::RandomBelow(0xFFFFFFFF);
  // The pause lets the clock move on, so that the second seeding starts from another time.
  usleep(2000);
  dosfs::Randomize();
  std::uint32_t b = dosfs::RandomBelow(0xFFFFFFFF);
  EXPECT_NE(a, b);
}

TEST(Random, UniformWithoutModuloBias) {
  // n = 3 * 2^30: a plain modulo of a 32-bit value would give the lowest third twice the
  // weight of the others; the rejection keeps all three thirds equal.
  dosfs::Randomize(7);
  // 2^32 is four times 2^30, so under a plain modulo the top quarter would fold onto the lowest
  // third.
  const std::uint32_t n = 3u << 30;
  int thirds[3] = {};
  const int draws = 30000;
  for (int i = 0; i < draws; ++i) {
    const std::uint32_t v = dosfs::RandomBelow(n);
    ASSERT_LT(v, n);
    // The check above keeps v below 3 * 2^30, so this index is 0, 1 or 2.
    ++thirds[v / (1u << 30)];
  }
  // Each third should get about 10000 draws, give or take 1000; a plain modulo would give about
  // 15000, 7500 and 7500.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(thirds[k], draws / 3, draws / 30) << k;
  std::set<std::uint32_t> small;
  for (int i = 0; i < 1000; ++i) small.insert(dosfs::RandomBelow(5));
  EXPECT_EQ(small, (std::set<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST(CodePage, ConversionBothWaysFor437And850) {
  struct Case {
    int cp;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {437, "M\x81ller", "M\xC3\xBCller"},
      {437, "\x9B", "\xC2\xA2"},   // cent sign
      {850, "\x9B", "\xC3\xB8"},   // o with stroke
      {437, "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // box drawing
      {850, "\xD5", "\xC4\xB1"},   // dotless i
      {437, "plain ASCII", "plain ASCII"},
  };
  // Byte 9B stands for different characters in 437 and 850, so those rows fail unless SetCodePage
  // switches both directions.
  for (const Case& c : cases) {
    dosfs::SetCodePage(c.cp);
    EXPECT_EQ(dosfs::CodePage(), c.cp);
    EXPECT_EQ(dosfs::ToUtf8(c.bytes), c.utf8) << c.cp;
    EXPECT_EQ(dosfs::FromUtf8(c.utf8), c.bytes) << c.cp;
  }
  dosfs::SetCodePage(437);
  // Every byte survives the round trip.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(dosfs::FromUtf8(dosfs::ToUtf8(all)), all);
  // Characters the code page lacks, and broken UTF-8, become "?".
  EXPECT_EQ(dosfs::FromUtf8("\xE2\x82\xAC 5"), "? 5");              // euro sign
  // The literal is split because "b" would otherwise be read as another hex digit of the escape.
  // The final C3 lacks its second byte and becomes one "?".
  EXPECT_EQ(dosfs::FromUtf8("a\xFF" "b\xC3"), "a?b?");
  EXPECT_EQ(dosfs::FromUtf8("\xED\xA0\x80x"), "?x");               // a surrogate
  // A surrogate's three bytes give one "?", but here each of the two bytes gives its own.
  EXPECT_EQ(dosfs::FromUtf8("\xC0\xAFx"), "??x");                   // overlong
  dosfs::SetCodePage(123);
  EXPECT_EQ(dosfs::CodePage(), 437);
}

TEST(CodePage, CaseRulesForNames) {
  dosfs::SetCodePage(437);
  EXPECT_EQ(dosfs::UpperCp('a'), 'A');
  EXPECT_EQ(dosfs::UpperCp('Z'), 'Z');
  EXPECT_EQ(dosfs::UpperCp(0x81), 0x9A);  // u-umlaut
  EXPECT_EQ(dosfs::UpperCp(0x82), 0x90);  // e-acute
  EXPECT_EQ(dosfs::UpperCp(0xE0), 0xE0);  // alpha: its capital is not in 437
  EXPECT_TRUE(dosfs::EqualNoCase("keybook.pbk", "KEYBOOK.PBK"));
  EXPECT_FALSE(dosfs::EqualNoCase("keybook.pbk", "KEYBOOK.PB"));
  std::vector<std::string> names = {"beta", "Alpha", "alpha", "\x9A" "ber", "Zed"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return dosfs::CompareNoCase(a, b) < 0; });
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "Zed", "\x9A" "ber"}));
  // A name sorts before the longer names it begins, whatever their case.
  const struct {
    const char* a;
    const char* b;
    int sign;
  } order[] = {{"A", "AB", -1}, {"ab", "A", 1}, {"a", "A", 1}, {"A", "a", -1}, {"", "x", -1},
               {"ab", "AB", 1}, {"abc", "ABD", -1}, {"x", "x", 0}};
  for (const auto& o : order) {
    const int got = dosfs::CompareNoCase(o.a, o.b);
    EXPECT_EQ((got > 0) - (got < 0), o.sign) << o.a << " vs " << o.b;
  }
}

}  // namespace

namespace stoptest {

std::vector<int> taken;  // the signals the program's own handler was given, in order
extern "C" void Take(int sig) { taken.push_back(sig); }

// The program's own handling of the three signals for one test, put back afterwards.
class ProgramHandlers {
 public:
  explicit ProgramHandlers(void (*hup)(int) = Take) {
    taken.clear();
    for (int i = 0; i < 3; ++i) {
      struct sigaction act {};
      act.sa_handler = kSig[i] == SIGHUP ? hup : Take;
      sigemptyset(&act.sa_mask);
      sigaction(kSig[i], &act, &old_[i]);
    }
  }
  ~ProgramHandlers() {
    for (int i = 0; i < 3; ++i) sigaction(kSig[i], &old_[i], nullptr);
  }
  ProgramHandlers(const ProgramHandlers&) = delete;
  ProgramHandlers& operator=(const ProgramHandlers&) = delete;

 private:
  static constexpr int kSig[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[3];
};

}  // namespace stoptest

// A signal under guards is held until the outermost one ends, then given to the program's
// own handler: the first one held, once; a second of the same kind goes to the program at
// once; a signal the program ignores stays ignored.
TEST(StopGuard, HoldsTheFirstSignalUntilTheOutermostGuardEnds) {
  using stoptest::taken;
  {
    stoptest::ProgramHandlers program;
    {
      const dosfs::StopGuard outer;
      {
        const dosfs::StopGuard inner;
        std::raise(SIGTERM);
        std::raise(SIGINT);
        EXPECT_TRUE(dosfs::StopRequested());
      }
      EXPECT_TRUE(dosfs::StopRequested());  // the outer work still winds up
      EXPECT_TRUE(taken.empty());
    }
    EXPECT_FALSE(dosfs::StopRequested());
    EXPECT_EQ(taken, std::vector<int>{SIGTERM});
  }
  {
    stoptest::ProgramHandlers program;
    {
      const dosfs::StopGuard guard;
      std::raise(SIGINT);
      EXPECT_TRUE(taken.empty());
      std::raise(SIGINT);  // asked again: taken as the program takes it
      EXPECT_EQ(taken, std::vector<int>{SIGINT});
    }
    EXPECT_EQ(taken, (std::vector<int>{SIGINT, SIGINT}));
  }
  {
    stoptest::ProgramHandlers program(SIG_IGN);
    {
      const dosfs::StopGuard guard;
      std::raise(SIGHUP);
      EXPECT_FALSE(dosfs::StopRequested());
    }
    EXPECT_TRUE(taken.empty());
  }
}
