// Turns the bytes a terminal sends into keys and mouse reports: Esc sequences of the common
// terminals (xterm, screen / tmux, the Linux console) for cursor and function keys, Alt as
// Esc before a key (or as a modifier parameter), SGR and X10 mouse reports, and UTF-8
// characters converted to code-page bytes. Used by the terminal back end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace forms::detail {

struct DecodedInput {
  bool mouse = false;
  int key = 0;        // key: character code or KeyCode
  bool alt = false;
  int button = 0;     // mouse: the report's button code (64/65 wheel up/down)
  int x = 0, y = 0;   // mouse: 1-based terminal column and row
  bool press = false; // mouse: press (true) or release
};

class InputDecoder {
 public:
  // Adds bytes and decodes every complete key in them; an incomplete sequence at the end is
  // kept for the next bytes.
  void Feed(std::string_view bytes);
  // No more bytes are coming soon: what is kept is decoded as it stands (a lone Esc is the
  // Esc key).
  void Flush();
  bool HasPartial() const { return !buffer_.empty(); }
  // The keys and mouse reports decoded so far, oldest first.
  std::vector<DecodedInput> Take();

 private:
  void Key(int key, bool alt = false);
  void Mouse(int button, int x, int y, bool press);
  static int TildeKey(int p);
  static int FinalKey(char f);
  int Sequence(std::size_t i, bool alt);
  static std::size_t Utf8Length(unsigned char lead);
  int Character(std::size_t i, bool alt);
  void Parse(bool final);

  std::string buffer_;
  std::vector<DecodedInput> out_;
};

}  // namespace forms::detail
