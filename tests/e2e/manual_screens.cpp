// norvo-manual-screens: takes every screen picture of the user manual from the real program.
// It makes a demo user directory, runs norvo (and one pass of the fax server simulator) in a
// tmux window of 80 x 25, walks to each screen and puts what the window shows into the
// manual, in place of the picture after each line "<!-- picture: NAME -->".
//
//   norvo-manual-screens docs/USER.md      (scripts/manual-screens.sh builds and runs it)
//   norvo-manual-screens --check           takes the pictures and only checks them (CTest:
//                                          every screen can still be reached and shows its
//                                          form)
//
// Exits 1, leaving the manual as it was, when a screen does not show the form it should.
// The table of pictures (name, the section it belongs to, the caption of the form on top) is
// tests/e2e/manual_pictures.h, which the manual's test checks the pictures against.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/manual_pictures.h"
#include "tests/e2e/tmux.h"

namespace {

namespace fs = std::filesystem;

std::string dir;  // the demo user directory (drive F:)
std::map<std::string, std::string> pictures;
bool failed = false;

void Write(const std::string& name, const std::string& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

void MakeDemoDirectory() {
  // As scripts/demo.sh makes it (code page 437: u-umlaut is 0x81).
  Write("KEYBOOK.PBK", Crlf({"ADAM ^ Adam Smith ^ Smith & Sons ^ 0171 555 0101 ^ Mornings only",
                             "BOB ^ Bob Jones ^ Jones Haulage ^ 0161 555 0202 ^ ",
                             "MUELLER ^ Hans M\x81ller ^ M\x81ller GmbH ^ 0049 30 555 0303 ^ "
                             "Berlin office",
                             "ZED ^ Zed Zebedee ^ Zoo Supplies ^ 0131 555 0404 ^ Line often fails"}));
  Write("LETTER.TXT", "Dear customer,\r\n\r\nThis is a demonstration fax.\r\n");
  Write("PRICES.TXT", "Price list\r\n\r\nWidgets   1.20\r\nGadgets   3.40\r\n");
  auto pad = [](const std::string& s) { return s + std::string(100 - s.size(), ' '); };
  Write("norvo.ini", Crlf({"[Norvo]", "COVER-PAGE=YES", "SENDER-NAME=Demo User",
                           "ADDRESS1=" + pad("1 Demo Street"), "ADDRESS2=" + pad("Demo Town"),
                           "ADDRESS3=" + pad(""), "ERROR-RETRY= 2", "RETRY-INTERVAL= 1",
                           "CONFIRM=On Failure", "RESOLUTION=FINE",
                           "PHONE-BOOK=F:\\KEYBOOK.PBK"}));
}

e2e::TmuxOptions Options(std::vector<std::string> args) {
  return {.program = e2e::ProgramPath("norvo"),
          .args = std::move(args),
          .env = {{"NORVODRIVES", "C=/;F=" + dir}, {"NORVOUSR", "F:\\"}, {"NORVOCP", "437"},
                  {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"TERM", "xterm-256color"}},
          .cwd = dir};
}

// The window as the manual shows it: trailing blanks and empty last lines dropped.
std::string Picture(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= screen.size()) {
    std::size_t nl = screen.find('\n', at);
    if (nl == std::string::npos) nl = screen.size();
    std::string line = screen.substr(at, nl - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    at = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Waits for the picture's form, lets the drawing settle, and keeps the window.
void Take(e2e::TmuxSession& t, const std::string& name) {
  const manual::PictureSpec* spec = manual::FindPicture(name);
  if (!spec) {
    std::fprintf(stderr, "no picture %s in the table\n", name.c_str());
    failed = true;
    return;
  }
  if (!t.WaitFor(spec->caption)) {
    std::fprintf(stderr, "picture %s: \"%s\" did not appear:\n%s\n", name.c_str(), spec->caption,
                 t.Capture().c_str());
    failed = true;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string picture = Picture(t.Capture());
  if (manual::TopCaption(picture) != spec->caption) {
    std::fprintf(stderr, "picture %s: the form on top is \"%s\", not \"%s\":\n%s\n", name.c_str(),
                 manual::TopCaption(picture).c_str(), spec->caption, picture.c_str());
    failed = true;
    return;
  }
  pictures[name] = picture;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

void Walk() {
  {
    e2e::TmuxSession t(Options({}));
    if (!t.Started()) {
      std::fprintf(stderr, "tmux did not start\n");
      failed = true;
      return;
    }
    Take(t, "main");

    // A fax to Adam, with every helper form of the Send form on the way.
    t.Send("M-s");
    t.WaitFor("Norvo Send A Fax");
    t.Type("F:\\LETTER.TXT");
    t.Send("M-b");
    Pause();
    t.Send("Enter");  // Adam, the first entry of the phone book
    t.WaitFor("Adam Smith");
    Take(t, "send");
    t.Send("M-m");
    Take(t, "multiple");
    t.Send("Escape");
    t.WaitGone("Multiple Recipients -");
    t.Send("M-s");
    t.WaitFor("Comments To Appear");
    t.Type("Please call us on receipt.");
    Take(t, "comments");
    t.Send("Escape");
    t.WaitGone("Comments To Appear");
    t.Send("M-t");
    Take(t, "details");
    t.Send("Escape");
    t.WaitGone("Norvo Recipient Details");
    t.Send("M-p");
    Take(t, "select");
    t.Send("Escape");
    t.WaitGone("Norvo Select Phone Book");
    t.Send("M-o");
    t.WaitGone("Norvo Send A Fax");

    // A second fax, to Bob, for the evening.
    t.Send("M-s");
    t.WaitFor("Norvo Send A Fax");
    t.Type("F:\\PRICES.TXT");
    t.Send("M-r");
    t.Type("Bob Jones");
    t.Send("M-n");
    t.Type("0161 555 0202");
    t.Send("M-w");
    t.Type("17:00");
    t.Send("M-e");
    t.Type("PRICES");
    t.Send("M-o");
    t.WaitGone("Norvo Send A Fax");

    t.Send("M-q");
    t.WaitFor("Bob Jones");
    Take(t, "queue");
    t.Send("Down Enter");  // the fax to Bob
    Take(t, "queue-details");
    t.Send("M-d");
    t.WaitFor("Are you sure?");
    Take(t, "queue-delete");
    t.Send("Enter");
    t.WaitFor("Pending Deletion");
    Take(t, "queue-deleted");
    t.Send("M-o");
    t.WaitGone("Queued For Sending");

    // The fax server deals with the queue.
    const std::string cmd = "NORVODRIVES='C=/;F=" + dir + "' '" +
                            e2e::ProgramPath("norvo-faxsim") +
                            "' --once --rule '0131*=failure' 'F:\\' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "the fax server simulator failed\n");
      failed = true;
    }
    t.Send("M-h");
    t.WaitFor("Deleted before sent");
    Take(t, "history");
    t.Send("Enter");  // the fax to Adam
    Take(t, "history-details");
    t.Send("M-o");
    t.WaitGone("Norvo Status - History Detail");
    t.Send("M-p");
    Take(t, "history-purge");
    t.Send("Escape");
    t.WaitGone("Purge All History");
    t.Send("M-o");
    t.WaitGone("History of Success & Failure");

    t.Send("M-p");
    Take(t, "phonebook");
    t.Send("Escape");
    t.WaitGone("Norvo Phone Book Maintenance");
    t.Send("M-c");
    Take(t, "customize");
    t.Send("Escape");
    t.WaitGone("Norvo Customization");
    t.Send("M-x");
    t.WaitExit();
  }
  {
    e2e::TmuxSession t(Options({"STATUS"}));
    Take(t, "status");
    // The fax server is working on the queue: its busy letter stands in the lock file.
    Write("locked.lck", "B");
    t.Send("M-q");
    Take(t, "wait");
  }
  fs::remove(dir + "/locked.lck");
}

// Puts the pictures into the manual's text, after their markers.
bool Replace(std::string& text) {
  for (const auto& [name, picture] : pictures) {
    const std::string marker = manual::Marker(name);
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
      std::fprintf(stderr, "the manual has no line %s\n", marker.c_str());
      return false;
    }
    const std::size_t open = at + marker.size();
    if (text.compare(open, 4, "```\n") != 0) {
      std::fprintf(stderr, "%s is not followed by a picture\n", marker.c_str());
      return false;
    }
    const std::size_t body = open + 4;
    const std::size_t close = text.find("```\n", body);
    if (close == std::string::npos) return false;
    text.replace(body, close - body, picture);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: norvo-manual-screens USER.md | --check\n");
    return 2;
  }
  const bool check = std::string(argv[1]) == "--check";
  if (std::system("command -v tmux > /dev/null 2>&1") != 0) {
    std::printf("*** NOT RUN: tmux is not on PATH ***\n");
    const char* ci = std::getenv("CI");
    const std::string v = ci ? ci : "";
    return v == "true" || v == "TRUE" || v == "True" || v == "1" ? 1 : 77;
  }
  char tmpl[] = "/tmp/norvo-manual-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  dir = tmpl;
  MakeDemoDirectory();
  Walk();
  fs::remove_all(dir);
  if (failed) return 1;
  if (check) {
    std::printf("%zu pictures taken and checked\n", pictures.size());
    return pictures.size() == manual::Pictures().size() ? 0 : 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (text.empty() || !Replace(text)) return 1;
  std::ofstream(argv[1], std::ios::binary | std::ios::trunc) << text;
  std::printf("%zu pictures taken into %s\n", pictures.size(), argv[1]);
  return 0;
}
