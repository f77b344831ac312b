/*
 * Gives a test its own host folder and makes the file services see it as a drive. The constructor
 * makes the folder, names it in the fake environment, reloads the drive table and then changes to
 * the drive; each step needs the one before. Dos and Host turn one relative name into its two
 * views, and the host helpers work through Host. The environment and drive table belong to the
 * whole process, so a second TempDrive alive at once would replace the first one's mapping.
 */
#include "platform/dosfs/testing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace dosfs::testing {
namespace {

// Works by lstat, so a link to a folder is unlinked itself and its target stays. Failures are
// ignored.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken the folder's rights away, and then it could be neither listed nor
    // emptied.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
      // The names were gathered first, so that no entry is removed while readdir is still walking
      // the folder.
      for (const std::string& n : names) RemoveTree(path + "/" + n);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

TempDrive::TempDrive(char drive) : letter_(drive) {
  const char* base = std::getenv("TMPDIR");
  std::string folder = base != nullptr && *base != '\0' ? base : "/tmp";
  std::string url;
  if (const char* smb = std::getenv("NORVO_TEST_SMB"); smb != nullptr && *smb != '\0') {
    const std::string spec = smb;
    const std::size_t blank = spec.find(' ');
    if (blank == std::string::npos) throw std::runtime_error("NORVO_TEST_SMB: URL and folder");
    url = spec.substr(0, blank);
    folder = spec.substr(blank + 1);
  }
  std::string tmpl = folder + "/norvo-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  root_ = tmpl;
  // The last part keeps its slash: /srv/share/norvo-Ab3dE9 maps as the URL followed by
  // /norvo-Ab3dE9.
  mapped_ = url.empty() ? root_ : url + root_.substr(root_.rfind('/'));
  // mkdtemp makes the folder with mode 0700, which would shut out a server running as another
  // user.
  if (!url.empty()) chmod(root_.c_str(), 0777);
  const std::string table = std::string("C=/;") + letter_ + "=" + FromUtf8(mapped_);
  ClearFakeEnv();
  SetFakeEnv("NORVODRIVES", table);
  ReloadDrives();
  ChangeDrive(letter_);
}

TempDrive::~TempDrive() {
  RemoveTree(root_);
  ClearFakeEnv();
  ClearTimeOverride();
  ReloadDrives();
}

std::string TempDrive::Dos(std::string_view relative) const {
  std::string s{letter_, ':', '\\'};
  for (char c : relative) s += c == '/' ? '\\' : c;
  return s;
}

std::string TempDrive::Host(std::string_view relative) const {
  std::string s = root_;
  if (!relative.empty()) s += '/';
  for (char c : relative) s += c == '\\' ? '/' : c;
  return s;
}

void TempDrive::WriteHostFile(std::string_view relative, std::string_view bytes) const {
  std::ofstream out(Host(relative), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + Host(relative));
}

std::optional<std::string> TempDrive::ReadHostFile(std::string_view relative) const {
  std::ifstream in(Host(relative), std::ios::binary);
  // A missing file gives nullopt, an empty one an empty string, so tests can tell them apart.
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDrive::HostExists(std::string_view relative) const {
  struct stat st {};
  return lstat(Host(relative).c_str(), &st) == 0;
}

void TempDrive::MakeHostDir(std::string_view relative) const {
  if (mkdir(Host(relative).c_str(), 0755) != 0)
    throw std::runtime_error("cannot make " + Host(relative));
}

std::string TempDrive::ListHost(std::string_view relative) const {
  std::vector<std::string> names;
  if (DIR* d = opendir(Host(relative).c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace dosfs::testing
