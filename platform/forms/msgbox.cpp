// Message boxes: a small form made on the spot, shown modally.
#include <algorithm>

#include "platform/forms/internal.h"

namespace forms {

namespace {

// Breaks at CR LF, a lone CR or a lone LF, and wraps at width. An empty text still gives one empty
// line, while a line break at the very end of a short last line adds no extra one.
std::vector<std::string> SplitLines(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  auto flush = [&] {
    lines.push_back(line);
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '\r' || ch == '\n') {
      if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flush();
      continue;
    }
    line += ch;
    if (line.size() >= width) {
      // Wrap at the last blank of the line if there is one.
      auto cut = line.rfind(' ');
      // With width 66, a blank at index 60 leaves 60 characters on this line and carries the 5
      // after it over. A blank at index 0 doesn't count, as cutting there would give an empty
      // line; with no other blank the 66 characters go out whole.
      if (cut != std::string::npos && cut > 0) {
        std::string rest = line.substr(cut + 1);
        line.resize(cut);
        flush();
        line = rest;
      } else {
        flush();
      }
    }
  }
  if (!line.empty() || lines.empty()) flush();
  return lines;
}

}  // namespace

int MsgBox(std::string_view text, int style, std::string_view title) {
  auto& r = detail::R();
  ++r.msgBoxCount;
  if (r.msgBox.answer) {
    // An answer from the hook ends the call with no form made; a result without a value falls
    // through to the box on screen.
    if (auto answer = r.msgBox.answer(text, style, title)) {
      if (r.msgBox.record) r.msgBox.record(text, style, title, *answer);
      return *answer;
    }
  }
  const bool cancel = (style & 1) != 0;
  const bool cancelDefault = cancel && (style & 256) != 0;
  // The icon bits are compared as a whole field, because 48 contains the bit of 32 and testing
  // that bit alone would match both.
  const char* icon = (style & 0x70) == 48 ? "(!)" : (style & 0x70) == 32 ? "(?)" : "";
  const int iconWidth = *icon ? 5 : 0;

  constexpr std::size_t kTextWidth = 66;
  auto lines = SplitLines(text, kTextWidth);
  int textWidth = 0;
  for (const auto& line : lines) textWidth = std::max(textWidth, static_cast<int>(line.size()));
  const int buttonsWidth = cancel ? 8 + 2 + 10 : 8;
  // Wide enough for the widest of text, title and buttons, with 24 as the floor. Full lines of 66
  // with an icon need 66 + 5 + 2 = 73.
  int inner = std::max({textWidth + iconWidth + 2, static_cast<int>(title.size()) + 4,
                        buttonsWidth + 4, 24});
  inner = std::min(inner, kScreenCols - 4);
  // Eight rows are held back, so on 25 rows at most 17 lines are shown and the form is 22 high.
  const int lineCount = std::min(static_cast<int>(lines.size()), kScreenRows - 8);
  const int height = lineCount + 5;
  const int width = inner + 2;

  int result = cancel ? kCancel : kOK;  // what Esc chooses
  FormDef def;
  // The depth gives a box opened while another is up a name of its own.
  def.name = std::string(detail::kMsgBoxNamePrefix) + std::to_string(r.msgBoxDepth);
  def.caption = std::string(title);
  def.height = height;
  def.width = width;
  def.top = 1 + (kScreenRows - 1 - height) / 2;
  def.left = (kScreenCols - width) / 2;
  int tab = 0;
  if (*icon) def.controls.push_back({kLabel, "Icon", icon, 1, 1, 1, 3, tab++});
  for (int i = 0; i < lineCount; ++i) {
    def.controls.push_back({kLabel, "Line(" + std::to_string(i) + ")",
                            // Captions take "&" as the access mark; keep the text's own.
                            [&] {
                              std::string s;
                              for (char ch : lines[static_cast<std::size_t>(i)]) {
                                if (ch == '&') s += '&';
                                s += ch;
                              }
                              return s;
                            }(),
                            1 + i, 1 + iconWidth, 1, inner - 2 - iconWidth, tab++});
  }
  const int buttonRow = lineCount + 2;
  const int left = (inner - buttonsWidth) / 2;
  std::string okName = "OKButton", cancelName = "CancelButton";
  // The last value is 0 for the default button and 1 for the other: style 257 gives Cancel 0 and
  // OK 1.
  def.controls.push_back({kButton, okName, "&OK", buttonRow, left, 1, 8, cancelDefault ? 1 : 0});
  if (cancel) {
    def.controls.push_back(
        {kButton, cancelName, "&Cancel", buttonRow, left + 10, 1, 10, cancelDefault ? 0 : 1});
  }
  // Copied because def is moved from below, while the handlers and the cleanup still need the
  // name.
  const std::string name = def.name;
  def.handlers.push_back({okName, kOnClick, [&result, name] {
                            result = kOK;
                            Form(name).Unload();
                          }});
  if (cancel) {
    def.handlers.push_back({cancelName, kOnClick, [&result, name] {
                              result = kCancel;
                              Form(name).Unload();
                            }});
  }
  Register(std::move(def));
  ++r.msgBoxDepth;
  // Declared after result, so it is destroyed first: the registry entry is dropped while the
  // result its handlers refer to still exists. It also runs when Show throws, which keeps
  // msgBoxDepth balanced.
  struct Cleanup {
    std::string name;
    ~Cleanup() {
      auto& rt = detail::R();
      --rt.msgBoxDepth;
      // No handler of the box runs any more: drop it at once rather than retiring it.
      if (detail::Entry* e = detail::Find(name)) {
        if (e->state) detail::UnloadEntry(*e);
        rt.registry.erase(detail::Upper(name));
      }
    }
  } cleanup{name};
  Form(name).Show();
  if (r.msgBox.record) r.msgBox.record(text, style, title, result);
  return result;
}

}  // namespace forms
