// The user manual's screen pictures: each stands under the section it belongs to, behind its
// marker line, and shows that section's form on top (its caption line), so a picture of the
// wrong form fails here. The pictures themselves are taken from the real program by
// scripts/manual-screens.sh.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/manual_pictures.h"

namespace {

struct Found {
  std::string name, section, picture;
};

// Every picture of the manual (a block that begins with the key legend), with the marker
// line before it ("" when there is none) and the heading it stands under.
std::vector<Found> PicturesOf(const std::string& text) {
  std::vector<Found> found;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::string section;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("#", 0) == 0) section = lines[i];
    if (lines[i] != "```" || i + 1 >= lines.size() || lines[i + 1].rfind(" Tab/Shift+Tab", 0) != 0) {
      continue;
    }
    Found f;
    f.section = section;
    const std::string before = i > 0 ? lines[i - 1] + "\n" : "";
    for (const auto& spec : manual::Pictures()) {
      if (before == manual::Marker(spec.name)) f.name = spec.name;
    }
    std::size_t j = i + 1;
    for (; j < lines.size() && lines[j] != "```"; ++j) f.picture += lines[j] + "\n";
    found.push_back(f);
    i = j;
  }
  return found;
}

TEST(ManualPictures, EachShowsTheFormOfItsSection) {
  std::ifstream in(NORVO_USER_MANUAL, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(text.empty()) << NORVO_USER_MANUAL;
  std::map<std::string, int> seen;
  for (const Found& f : PicturesOf(text)) {
    ASSERT_FALSE(f.name.empty()) << "a picture under \"" << f.section
                                 << "\" has no marker line:\n" << f.picture;
    ++seen[f.name];
    const manual::PictureSpec* spec = manual::FindPicture(f.name);
    EXPECT_EQ(f.section, spec->section) << f.name;
    EXPECT_EQ(manual::TopCaption(f.picture), spec->caption)
        << f.name << " under \"" << f.section << "\":\n" << f.picture;
  }
  for (const auto& spec : manual::Pictures()) {
    EXPECT_EQ(seen[spec.name], 1) << "picture " << spec.name;
  }
}

TEST(ManualPictures, TheFormOnTopIsTheSmallestWholeFrame) {
  // A message box over a list form: both frames are whole, the box is inside.
  const std::string picture =
      "┌──── Under ────┐\n"
      "│ ┌── Top ──┐   │\n"
      "│ │ ┌─────┐ │   │\n"
      "│ │ │ OK  │ │   │\n"
      "│ │ └─────┘ │   │\n"
      "│ └─────────┘   │\n"
      "└───────────────┘\n";
  EXPECT_EQ(manual::TopCaption(picture), "Top");
  // A form that covers the border of the one below it.
  const std::string covering =
      "┌── Under ──┐\n"
      "│ ┌───── Top ─────┐\n"
      "│ │               │\n"
      "└─│               │\n"
      "  └───────────────┘\n";
  EXPECT_EQ(manual::TopCaption(covering), "Top");
}

}  // namespace
