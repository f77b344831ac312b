// The DOS back end's text reader (textreader.h) on bytes in memory: the same lines as the
// host back end's reader for the same bytes, read in the DOS build's 16 KiB transfers or a
// few bytes at a time, lines of any length whole, and a read error reported.
#include "platform/dosfs/textreader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"

namespace {

constexpr std::size_t kDosTransfer = 16384;  // what one INT 21h read of the DOS build moves

// Bytes in memory as the source; optionally it fails with `failWith` once `failAt` bytes
// have been read, and it may or may not know how many bytes are left.
class MemoryReader final : public dosfs::TextReader {
 public:
  MemoryReader(std::string bytes, std::size_t chunk, bool knowsSize = true)
      : TextReader(chunk), bytes_(std::move(bytes)), knowsSize_(knowsSize) {}
  std::optional<std::size_t> failAt;
  int failWith = dosfs::kErrDeviceIo;

 protected:
  int ReadSome(char* to, std::size_t size, std::size_t& got) override {
    got = 0;
    if (failAt && pos_ >= *failAt) return failWith;
    got = std::min(size, bytes_.size() - pos_);
    if (failAt) got = std::min(got, *failAt - pos_);
    bytes_.copy(to, got, pos_);
    pos_ += got;
    return dosfs::kOk;
  }
  std::uint64_t BytesLeft() override { return knowsSize_ ? bytes_.size() - pos_ : 0; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  bool knowsSize_;
};

std::vector<std::string> Lines(dosfs::TextReader& r, int* lastErr = nullptr,
                               std::size_t* biggestRoom = nullptr) {
  std::vector<std::string> lines;
  std::string line;
  int err;
  while ((err = r.ReadLine(line)) == dosfs::kOk) {
    if (biggestRoom != nullptr) *biggestRoom = std::max(*biggestRoom, line.capacity());
    lines.push_back(line);
  }
  if (lastErr != nullptr) *lastErr = err;
  return lines;
}

// The lines of the host back end's reader for the same bytes.
std::vector<std::string> HostLines(const dosfs::testing::TempDrive& t, const std::string& bytes) {
  t.WriteHostFile("in.txt", bytes);
  dosfs::File f;
  EXPECT_EQ(f.OpenInput(t.Dos("in.txt")), 0);
  std::vector<std::string> lines;
  for (std::string line; f.ReadLine(line) == 0;) lines.push_back(line);
  return lines;
}

// A line of `n` bytes that differ along it, so a cut or a shifted piece shows.
std::string Long(std::size_t n, char head) {
  std::string s(n, 'x');
  for (std::size_t i = 0; i < n; i += 4099) s[i] = static_cast<char>('a' + i % 26);
  s[0] = head;
  return s;
}

TEST(DosTextReader, ReadsTheLinesTheHostReaderReadsAndEveryLineWhole) {
  dosfs::testing::TempDrive t;
  const std::string k64 = Long(65535, 'H'), over = Long(65536, 'Q'), big = Long(108894, 'H'),
                    mib = Long(1 << 20, 'Q');
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"a\rb\r\n", {"a", "b"}},
      {"v=NO\r\r\nnext\r\n", {"v=NO", "", "next"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\x1a\nhidden", {"a"}},
      {"one\r\ntw\x1ao\r\nhidden", {"one", "tw"}},
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
      // Lines around the 16-bit sizes and far beyond them, between short ones.
      {"QN1\r\n" + k64 + "\r\nQN2\r\n", {"QN1", k64, "QN2"}},
      {"QN1\r\n" + over + "\r\nQN2\r\n", {"QN1", over, "QN2"}},
      {"QN1\r\n" + big + "\r\nQN2\r\n\x1a\r\n", {"QN1", big, "QN2"}},
      {mib + "\r" + big + "\n" + mib, {mib, big, mib}},
      {big + "\x1a" + big, {big}},
      // The CR of a CR LF as the last byte of a transfer.
      {std::string(kDosTransfer - 1, 'a') + "\r\nb\r\n", {std::string(kDosTransfer - 1, 'a'), "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)) + " (" + std::to_string(c.bytes.size()) +
                 " bytes)");
    const std::vector<std::string> host = HostLines(t, c.bytes);
    EXPECT_TRUE(host == c.lines) << "the host reader's lines differ";  // (not printed: megabytes)
    for (const std::size_t chunk : {kDosTransfer, std::size_t{3}, std::size_t{1}}) {
      if (chunk < 16 && c.bytes.size() > 200000) continue;  // byte by byte only the small ones
      for (const bool knowsSize : {true, false}) {
        MemoryReader r(c.bytes, chunk, knowsSize);
        int err = 0;
        const std::vector<std::string> lines = Lines(r, &err);
        EXPECT_EQ(err, dosfs::kErrEndOfFile);
        ASSERT_EQ(lines.size(), c.lines.size()) << "chunk " << chunk;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          EXPECT_EQ(lines[i].size(), c.lines[i].size()) << "line " << i << ", chunk " << chunk;
          EXPECT_TRUE(lines[i] == c.lines[i]) << "line " << i << ", chunk " << chunk;
        }
        EXPECT_TRUE(r.AtEnd());
      }
    }
  }
}

TEST(DosTextReader, AtEndSeesCtrlZAndALineEndSplitByATransfer) {
  const std::string first(kDosTransfer - 1, 'a');
  MemoryReader r(first + "\r\n", kDosTransfer);
  std::string line;
  EXPECT_FALSE(r.AtEnd());
  EXPECT_EQ(r.ReadLine(line), 0);
  EXPECT_TRUE(r.AtEnd());  // the LF after the CR is no line of its own
  EXPECT_EQ(r.ReadLine(line), dosfs::kErrEndOfFile);
  MemoryReader z("a\r\n\x1a" "b\r\n", kDosTransfer);
  EXPECT_EQ(z.ReadLine(line), 0);
  EXPECT_TRUE(z.AtEnd());
  EXPECT_EQ(z.ReadLine(line), dosfs::kErrEndOfFile);
}

// A line of megabytes takes the room of the rest of the file once, where the source knows
// its size: about its own size, not twice it after repeated growth.
TEST(DosTextReader, ALongLineCostsAboutItsOwnSize) {
  const std::string mib = Long(3 << 20, 'Q');
  MemoryReader r("QN1\r\n" + mib + "\r\nQN2\r\n", kDosTransfer);
  std::size_t room = 0;
  const std::vector<std::string> lines = Lines(r, nullptr, &room);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), mib.size());
  EXPECT_LE(room, mib.size() + 64) << "room for a line of " << mib.size() << " bytes";
}

// A read that fails part-way through a line is the line's error, never its end.
TEST(DosTextReader, AReadErrorInALongLineIsReported) {
  const std::string big = Long(100000, 'H');
  for (const std::size_t at : {std::size_t{5}, std::size_t{5 + 70000}}) {
    MemoryReader r("QN1\r\n" + big + "\r\nQN2\r\n", kDosTransfer);
    r.failAt = at;
    int err = 0;
    const std::vector<std::string> lines = Lines(r, &err);
    EXPECT_EQ(lines, std::vector<std::string>{"QN1"}) << at;
    EXPECT_EQ(err, dosfs::kErrDeviceIo) << at;
  }
}

}  // namespace
