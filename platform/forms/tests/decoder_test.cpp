// What the terminal back end makes of the bytes terminals send.
#include "platform/forms/decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dosfs/codepage.h"
#include "platform/forms/backend.h"

namespace {

using forms::detail::DecodedInput;
using forms::detail::InputDecoder;

// "k13", "alt k111", "mouse 0 10,5 down": one line per event.
std::string Show(const DecodedInput& d) {
  if (d.mouse) {
    return "mouse " + std::to_string(d.button) + " " + std::to_string(d.x) + "," +
           std::to_string(d.y) + (d.press ? " down" : " up");
  }
  return std::string(d.alt ? "alt " : "") + "k" + std::to_string(d.key);
}

std::vector<std::string> Decode(const std::vector<std::string>& chunks, bool flush) {
  InputDecoder decoder;
  std::vector<std::string> events;
  for (const auto& chunk : chunks) {
    decoder.Feed(chunk);
    for (const auto& d : decoder.Take()) events.push_back(Show(d));
  }
  if (flush) decoder.Flush();
  for (const auto& d : decoder.Take()) events.push_back(Show(d));
  return events;
}

std::string K(int code) { return "k" + std::to_string(code); }
std::string AltK(int code) { return "alt k" + std::to_string(code); }

TEST(Decoder, KeysOfTheCommonTerminals) {
  dosfs::SetCodePage(437);
  struct Case {
    std::vector<std::string> chunks;
    bool flush;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"aZ "}, false, {K('a'), K('Z'), K(' ')}},
      {{"\r\n\t"}, false, {K(13), K(13), K(9)}},
      {{"\x7f\x08"}, false, {K(8), K(8)}},                        // both Backspaces
      {{"\x1b"}, false, {}},                                      // maybe the start of a key
      {{"\x1b"}, true, {K(27)}},                                  // a lone Esc
      {{"\x1bo\x1bX"}, false, {AltK('o'), AltK('X')}},            // Alt+letter, as tmux M-o
      {{"\x1b[A\x1bOB\x1b[C\x1b[D"}, false,
       {K(forms::kKeyUp), K(forms::kKeyDown), K(forms::kKeyRight), K(forms::kKeyLeft)}},
      {{"\x1b[1;3B", "\x1b\x1b[B"}, false, {AltK(forms::kKeyDown), AltK(forms::kKeyDown)}},
      {{"\x1bOS\x1b[14~\x1b[Z"}, false,
       {K(forms::kKeyF4), K(forms::kKeyF4), K(forms::kKeyBackTab)}},
      {{"\x1b[H\x1b[1~\x1b[F\x1b[4~\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, false,
       {K(forms::kKeyHome), K(forms::kKeyHome), K(forms::kKeyEnd), K(forms::kKeyEnd),
        K(forms::kKeyInsert), K(forms::kKeyDelete), K(forms::kKeyPgUp), K(forms::kKeyPgDn)}},
      {{"\x1b[", "A"}, false, {K(forms::kKeyUp)}},                // split across two reads
      {{"\x1b["}, true, {AltK('[')}},
      {{"\x1b[99x", "q"}, false, {K('q')}},                       // an unknown key is dropped
      // UTF-8 becomes the code page's byte (437: e acute 0x82); a split character waits.
      {{"\xc3\xa9", "\xe2\x94"}, false, {K(0x82)}},
      {{"\xe2\x82\xac"}, false, {K('?')}},                        // the euro: not in 437
      // Mouse reports: SGR press, release, wheel; X10 press.
      {{"\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<65;3;4M"}, false,
       {"mouse 0 10,5 down", "mouse 0 10,5 up", "mouse 65 3,4 down"}},
      {{"\x1b[M !\""}, false, {"mouse 0 1,2 down"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& chunk : c.chunks) shown += chunk;
    EXPECT_EQ(Decode(c.chunks, c.flush), c.expected) << testing::PrintToString(shown);
  }
}

}  // namespace
