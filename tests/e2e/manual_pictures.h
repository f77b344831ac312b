// The screen pictures of the user manual (docs/USER.md): which section each belongs to and
// which form it must show on top. norvo-manual-screens takes them from the real program; the
// manual's test checks the pictures in the manual against this table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace manual {

struct PictureSpec {
  const char* name;     // as in the marker line "<!-- picture: NAME -->"
  const char* section;  // the heading the picture stands under, "#" marks included
  const char* caption;  // the caption of the form on top
};

inline const std::vector<PictureSpec>& Pictures() {
  static const std::vector<PictureSpec> table = {
      {"main", "## The main menu", "Norvo Velk for MS-DOS V2.1-3"},
      {"send", "## Sending a fax", "Norvo Send A Fax"},
      {"multiple", "### Multiple recipients", "Norvo Send A Fax - Multiple Recipients"},
      {"comments", "### Cover page comments", "Norvo Send A Fax - Comments"},
      {"details", "### Recipient details", "Norvo Recipient Details"},
      {"select", "### Selecting a phone book", "Norvo Select Phone Book"},
      {"queue", "## Faxes queued for sending", "Norvo Status - Queued For Sending"},
      {"queue-details", "## Faxes queued for sending", "Norvo Status - Queued for Sending Details"},
      {"queue-delete", "## Faxes queued for sending", "Norvo"},
      {"queue-deleted", "## Faxes queued for sending", "Norvo Status - Queued For Sending"},
      {"history", "## History of success and failure",
       "Norvo Status - History of Success & Failure"},
      {"history-details", "## History of success and failure", "Norvo Status - History Detail"},
      {"history-purge", "## History of success and failure", "Norvo"},
      {"phonebook", "## The phone book", "Norvo Phone Book Maintenance"},
      {"customize", "## Customize", "Norvo Customization"},
      {"status", "## The status menu", "Norvo Status"},
      {"wait", "## Waiting for the fax server", "Norvo Velk Access"},
  };
  return table;
}

inline const PictureSpec* FindPicture(std::string_view name) {
  for (const PictureSpec& p : Pictures()) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

inline std::string Marker(std::string_view name) {
  return "<!-- picture: " + std::string(name) + " -->\n";
}

// The code points of a UTF-8 line (one per screen cell).
inline std::u32string Cells(std::string_view line) {
  std::u32string out;
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + static_cast<std::size_t>(k) < line.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(line[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

inline std::string Utf8(std::u32string_view cells) {
  std::string out;
  for (char32_t cp : cells) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The caption of the form on top of a picture: of the titled frames whose border is whole
// (nothing drawn over it), the smallest, since a form shown above another stands inside it
// or covers its border. "" when there is none.
inline std::string TopCaption(std::string_view picture) {
  std::vector<std::u32string> rows;
  for (std::size_t at = 0; at < picture.size();) {
    std::size_t nl = picture.find('\n', at);
    if (nl == std::string_view::npos) nl = picture.size();
    rows.push_back(Cells(picture.substr(at, nl - at)));
    at = nl + 1;
  }
  auto cell = [&](std::size_t r, std::size_t c) -> char32_t {
    return r < rows.size() && c < rows[r].size() ? rows[r][c] : U' ';
  };
  std::string best;
  std::size_t bestArea = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t left = 0; left < rows[r].size(); ++left) {
      if (rows[r][left] != U'┌') continue;
      std::size_t right = left + 1;
      while (right < rows[r].size() && rows[r][right] != U'┐' && rows[r][right] != U'┌') ++right;
      if (cell(r, right) != U'┐') continue;
      // The title between the corners: what is not a line, blanks trimmed.
      std::u32string title = rows[r].substr(left + 1, right - left - 1);
      const auto first = title.find_first_not_of(U"─ ");
      if (first == std::u32string::npos) continue;  // a button or a frame without a title
      const auto last = title.find_last_not_of(U"─ ");
      title = title.substr(first, last - first + 1);
      std::size_t bottom = r + 1;
      bool whole = true;
      while (bottom < rows.size() && cell(bottom, left) == U'│' && cell(bottom, right) == U'│') {
        ++bottom;
      }
      if (cell(bottom, left) != U'└' || cell(bottom, right) != U'┘') whole = false;
      for (std::size_t c = left + 1; whole && c < right; ++c) {
        if (cell(bottom, c) != U'─') whole = false;
      }
      if (!whole) continue;
      const std::size_t area = (bottom - r + 1) * (right - left + 1);
      if (best.empty() || area < bestArea) {
        best = Utf8(title);
        bestArea = area;
      }
    }
  }
  return best;
}

}  // namespace manual
