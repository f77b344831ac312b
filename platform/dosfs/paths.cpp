// Drive table, DOS path resolution and listing.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/internal.h"
#include "platform/dosfs/smb/smb.h"

namespace dosfs {
namespace {

struct Drive {
  char letter;
  std::string root;                  // absolute host folder, no trailing "/" except for "/";
                                     // or the URL of a folder on a file server (smb/smb.h)
  std::vector<std::string> current;  // current directory: DOS names below the root
};

std::recursive_mutex g_mutex;
bool g_loaded = false;
std::vector<Drive> g_drives;
char g_current = 'C';

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes that DOS never allows in a name.
bool IsBadNameByte(unsigned char c) {
  return c < 32 || c == '<' || c == '>' || c == '|' || c == '"' || c == '*' || c == '?' || c == ':';
}

std::string HostCwd() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::vector<std::string> SplitHost(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j;
  }
  return parts;
}

// The host folder below `root` named by host components, "." and ".." applied lexically.
std::string NormaliseHost(std::string_view path) {
  std::vector<std::string> out;
  for (std::string& p : SplitHost(path)) {
    if (p == ".") continue;
    if (p == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(p));
  }
  std::string s;
  for (const std::string& p : out) s += "/" + p;
  return s.empty() ? "/" : s;
}

// Whether `host` lies in `root`; `rest` gets the components below it.
bool Contains(const std::string& root, const std::string& host, std::vector<std::string>& rest) {
  const std::vector<std::string> r = SplitHost(root);
  const std::vector<std::string> h = SplitHost(host);
  if (h.size() < r.size() || !std::equal(r.begin(), r.end(), h.begin())) return false;
  rest.assign(h.begin() + static_cast<std::ptrdiff_t>(r.size()), h.end());
  return true;
}

// `utf8` tells whether the table holds host bytes (the host environment) or code page text.
void ParseTable(std::string_view table, bool utf8) {
  g_drives.clear();
  const std::string cwd = HostCwd();
  std::size_t i = 0;
  while (i <= table.size()) {
    std::size_t j = table.find(';', i);
    if (j == std::string_view::npos) j = table.size();
    std::string_view entry = table.substr(i, j - i);
    i = j + 1;
    if (entry.size() < 3 || entry[1] != '=') continue;
    const char letter = UpperLetter(entry[0]);
    if (letter < 'A' || letter > 'Z') continue;
    std::string folder = utf8 ? std::string(entry.substr(2)) : ToUtf8(entry.substr(2));
    if (smb::IsUrl(folder)) {
      std::string url;
      if (!smb::ValidRoot(folder, url)) continue;
      folder = std::move(url);
    } else {
      if (folder.front() != '/') folder = JoinHost(cwd, folder);
      folder = NormaliseHost(folder);
    }
    auto same = std::find_if(g_drives.begin(), g_drives.end(),
                             [&](const Drive& d) { return d.letter == letter; });
    if (same != g_drives.end()) g_drives.erase(same);
    g_drives.push_back(Drive{letter, folder, {}});
  }
  if (g_drives.empty()) g_drives.push_back(Drive{'C', "/", {}});
  std::sort(g_drives.begin(), g_drives.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });

  // The current drive is the one whose folder holds the host's current directory most closely.
  Drive* best = nullptr;
  std::vector<std::string> bestRest;
  for (Drive& d : g_drives) {
    std::vector<std::string> rest;
    if (Contains(d.root, cwd, rest) &&
        (best == nullptr || SplitHost(d.root).size() > SplitHost(best->root).size())) {
      best = &d;
      bestRest = std::move(rest);
    }
  }
  if (best != nullptr) {
    g_current = best->letter;
    for (const std::string& p : bestRest) best->current.push_back(FromUtf8(p));
  } else {
    auto c = std::find_if(g_drives.begin(), g_drives.end(),
                          [](const Drive& d) { return d.letter == 'C'; });
    g_current = c != g_drives.end() ? 'C' : g_drives.front().letter;
  }
  g_loaded = true;
}

// NORVODRIVES names host folders: a host value is used as its bytes are, without the round
// trip through the code page that could change names the code page lacks.
void ParseEnvironmentTable() {
  bool fake = false;
  const std::string table = RawEnv("NORVODRIVES", fake).value_or("");
  ParseTable(table, !fake);
}

void EnsureLoaded() {
  if (!g_loaded) ParseEnvironmentTable();
}

Drive* FindDrive(char letter) {
  EnsureLoaded();
  letter = UpperLetter(letter);
  for (Drive& d : g_drives) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

bool IsDir(const std::string& host) {
  if (smb::IsUrl(host)) return smb::IsDirectory(host);
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host name in `dir` for the DOS name `name`: the exact name when it exists, else the
// first case-insensitive match in byte order, else nothing. `exactKnownMissing` skips the
// look-up of the exact name when the caller has just seen it missing.
std::optional<std::string> FindEntry(const std::string& dir, const std::string& name,
                                     bool exactKnownMissing = false) {
  const std::string exact = ToUtf8(name);
  struct stat st {};
  if (!exactKnownMissing && lstat(JoinHost(dir, exact).c_str(), &st) == 0) return exact;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* e = readdir(d)) {
    const std::string hostName = e->d_name;
    if (hostName == "." || hostName == "..") continue;
    if (hostName == exact) {  // there after all (a dangling link, or just made): exact wins
      best = exact;
      break;
    }
    const std::string cp = FromUtf8(hostName);
    if (ToUtf8(cp) != hostName) continue;  // a name the code page cannot hold
    if (EqualNoCase(cp, name) && (!best || hostName < *best)) best = hostName;
  }
  closedir(d);
  return best;
}

int DriveState(const Drive* d) {
  if (d == nullptr) return kErrPathNotFound;
  return IsDir(d->root) ? kOk : kErrDiskNotReady;
}

std::string DosOf(char letter, const std::vector<std::string>& comps) {
  std::string s{letter, ':', '\\'};
  for (std::size_t k = 0; k < comps.size(); ++k) {
    if (k > 0) s += '\\';
    s += comps[k];
  }
  return s;
}

}  // namespace

namespace {

// The first steps of every resolution, without touching the disk: the drive and the DOS
// components with "." and ".." applied. Returns 0, or the error of the path's form (64), of
// the drive letter (76 when unmapped) or `*climbErr` = 76 when ".." climbs above the root (that
// one is reported only after the drive's folder was checked, as the walk does it).
int ParseDos(std::string_view dosPath, Drive*& drive, std::vector<std::string>& comps,
             int& climbErr) {
  climbErr = kOk;
  std::string_view rest = dosPath;
  char letter = g_current;
  if (rest.size() >= 2 && rest[1] == ':') {
    letter = UpperLetter(rest[0]);
    if (letter < 'A' || letter > 'Z') return kErrBadFileName;
    rest.remove_prefix(2);
  }
  if (rest.empty() && dosPath.empty()) return kErrBadFileName;
  for (char c : rest) {
    if (IsBadNameByte(static_cast<unsigned char>(c))) return kErrBadFileName;
  }
  drive = FindDrive(letter);
  if (drive == nullptr) return kErrPathNotFound;

  comps.clear();
  if (rest.empty() || !IsSeparator(rest.front())) comps = drive->current;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    const std::string_view part = rest.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (comps.empty()) {
        climbErr = kErrPathNotFound;  // above the root of the drive
        return kOk;
      }
      comps.pop_back();
      continue;
    }
    comps.emplace_back(part);
  }
  return kOk;
}

// The host path of the components taken exactly as given, the first `count` of them.
std::string ExactHost(const Drive& drive, const std::vector<std::string>& comps,
                      std::size_t count) {
  std::string host = drive.root;
  const bool url = smb::IsUrl(host);
  for (std::size_t k = 0; k < count; ++k) {
    if (host.back() != '/') host += '/';
    host += url ? smb::EncodeName(ToUtf8(comps[k])) : ToUtf8(comps[k]);
  }
  return host;
}

// The DOS names of components found exactly on disk, as the walk stores them.
void KeepExactNames(std::vector<std::string>& comps, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) comps[k] = FromUtf8(ToUtf8(comps[k]));
}

}  // namespace

// Each component is looked up exactly first, so when the whole path exists exactly one
// look-up of it gives the walk's result; and when only its last component is missing, only
// that one needs the case-insensitive scan. Everything else walks component by component.
int Resolve(std::string_view dosPath, Resolved& out, bool exactMissing) {
  std::lock_guard lock(g_mutex);
  EnsureLoaded();
  out = Resolved{};
  Drive* drive = nullptr;
  std::vector<std::string> comps;
  int climbErr = kOk;
  if (const int err = ParseDos(dosPath, drive, comps, climbErr); err != kOk) return err;
  out.drive = drive->letter;
  if (smb::IsUrl(drive->root)) {
    // Names are the server's to match: the path as given, its directories checked by whoever
    // opens or lists it.
    if (climbErr != kOk) return climbErr;
    out.host = ExactHost(*drive, comps, comps.size());
    out.components = std::move(comps);
    out.exists = true;
    return kOk;
  }

  if (climbErr == kOk && !comps.empty()) {
    std::string exact = ExactHost(*drive, comps, comps.size());
    if (exact.size() < PATH_MAX) {
      struct stat st {};
      if (exactMissing) {
        errno = ENOENT;
      } else if (lstat(exact.c_str(), &st) == 0) {
        KeepExactNames(comps, comps.size());
        out.exists = true;
        out.modeKnown = true;
        out.mode = static_cast<unsigned>(st.st_mode);
        out.gid = static_cast<unsigned>(st.st_gid);
        out.components = std::move(comps);
        out.host = std::move(exact);
        return kOk;
      }
      if (errno == ENOENT) {
        const std::size_t last = comps.size() - 1;
        std::string parent = ExactHost(*drive, comps, last);
        if (IsDir(parent)) {
          // Every directory exists exactly; the last name may exist in another case.
          KeepExactNames(comps, last);
          std::optional<std::string> found = FindEntry(parent, comps[last], true);
          std::string host;
          if (found) {
            comps[last] = FromUtf8(*found);
            host = JoinHost(parent, *found);
            out.exists = true;
          } else {
            host = JoinHost(parent, ToUtf8(comps[last]));
            out.exists = false;
          }
          if (host.size() >= PATH_MAX) return kErrBadFileName;
          out.components = std::move(comps);
          out.host = std::move(host);
          return kOk;
        }
      }
    }
  }

  if (const int st = DriveState(drive); st != kOk) return st;
  if (climbErr != kOk) return climbErr;
  std::string host = drive->root;
  out.exists = true;
  for (std::size_t k = 0; k < comps.size(); ++k) {
    const bool last = k + 1 == comps.size();
    if (!IsDir(host)) return kErrPathNotFound;
    std::optional<std::string> found = FindEntry(host, comps[k]);
    if (!found) {
      if (!last) return kErrPathNotFound;
      out.exists = false;
      host = JoinHost(host, ToUtf8(comps[k]));
      break;
    }
    comps[k] = FromUtf8(*found);
    host = JoinHost(host, *found);
  }
  if (host.size() >= PATH_MAX) return kErrBadFileName;
  out.components = std::move(comps);
  out.host = std::move(host);
  return kOk;
}

bool ExactHostPath(std::string_view dosPath, std::string& host) {
  std::lock_guard lock(g_mutex);
  EnsureLoaded();
  Drive* drive = nullptr;
  std::vector<std::string> comps;
  int climbErr = kOk;
  if (ParseDos(dosPath, drive, comps, climbErr) != kOk || climbErr != kOk || comps.empty()) {
    return false;
  }
  host = ExactHost(*drive, comps, comps.size());
  return host.size() < PATH_MAX;
}

std::optional<ServerPath> OnServer(std::string_view dosPath) {
  std::lock_guard lock(g_mutex);
  EnsureLoaded();
  Drive* drive = nullptr;
  std::vector<std::string> comps;
  int climbErr = kOk;
  if (ParseDos(dosPath, drive, comps, climbErr) != kOk || !smb::IsUrl(drive->root)) {
    return std::nullopt;
  }
  return ServerPath{ExactHost(*drive, comps, comps.size()), climbErr};
}

int ResolvePath(std::string_view dosPath, std::string& hostPath) {
  Resolved r;
  const int err = Resolve(dosPath, r);
  if (err == kOk) hostPath = r.host;
  return err;
}

int FullPath(std::string_view dosPath, std::string& fullDosPath) {
  Resolved r;
  const int err = Resolve(dosPath, r);
  if (err == kOk) fullDosPath = DosOf(r.drive, r.components);
  return err;
}

std::string DosPathOfHost(std::string_view hostPath) {
  std::lock_guard lock(g_mutex);
  EnsureLoaded();
  const std::string host = NormaliseHost(hostPath);
  const Drive* best = nullptr;
  std::vector<std::string> bestRest;
  for (const Drive& d : g_drives) {
    std::vector<std::string> rest;
    if (Contains(d.root, host, rest) &&
        (best == nullptr || SplitHost(d.root).size() > SplitHost(best->root).size())) {
      best = &d;
      bestRest = std::move(rest);
    }
  }
  if (best == nullptr) return {};
  for (std::string& p : bestRest) p = FromUtf8(p);
  return DosOf(best->letter, bestRest);
}

void ReloadDrives() {
  std::lock_guard lock(g_mutex);
  ParseEnvironmentTable();
}

void ConfigureDrives(std::string_view table) {
  std::lock_guard lock(g_mutex);
  ParseTable(table, false);
}

std::vector<char> Drives() {
  std::lock_guard lock(g_mutex);
  EnsureLoaded();
  std::vector<char> out;
  for (const Drive& d : g_drives) out.push_back(d.letter);
  return out;
}

std::string DriveRoot(char drive) {
  std::lock_guard lock(g_mutex);
  const Drive* d = FindDrive(drive);
  return d != nullptr ? d->root : std::string();
}

int DriveStatus(char drive) {
  std::lock_guard lock(g_mutex);
  return DriveState(FindDrive(drive));
}

char CurrentDrive() {
  std::lock_guard lock(g_mutex);
  EnsureLoaded();
  return g_current;
}

std::string CurrentDirectory() { return CurrentDirectory(CurrentDrive()); }

std::string CurrentDirectory(char drive) {
  std::lock_guard lock(g_mutex);
  const Drive* d = FindDrive(drive);
  if (d == nullptr) return {};
  return DosOf(d->letter, d->current);
}

int ChangeDrive(char drive) {
  std::lock_guard lock(g_mutex);
  Drive* d = FindDrive(drive);
  const int st = DriveState(d);
  if (st == kOk) g_current = d->letter;
  return st;
}

int ChangeDirectory(std::string_view dosPath) {
  std::lock_guard lock(g_mutex);
  Resolved r;
  if (const int err = Resolve(dosPath, r); err != kOk) return err;
  if (!r.exists || !IsDir(r.host)) return kErrPathNotFound;
  FindDrive(r.drive)->current = std::move(r.components);
  return kOk;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*" || pattern == "*") return true;
  // Iterative wildcard match with one backtrack point for the last "*".
  std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperCp(static_cast<unsigned char>(pattern[p])) ==
                                         UpperCp(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

int ListEntries(std::string_view dosPath, bool wantDirs, std::string_view pattern,
                std::vector<std::string>& names) {
  names.clear();
  Resolved r;
  if (const int err = Resolve(dosPath, r); err != kOk) return err;
  if (!r.exists || !IsDir(r.host)) return kErrPathNotFound;
  std::vector<std::string> hostNames;
  if (smb::IsUrl(r.host)) {
    // The server says which entries are files and which directories.
    if (const int err = smb::List(r.host, wantDirs, hostNames); err != kOk) return err;
  } else {
    DIR* d = opendir(r.host.c_str());
    if (d == nullptr) return ErrnoNow();
    while (const dirent* e = readdir(d)) {
      const std::string hostName = e->d_name;
      if (hostName.empty() || hostName.front() == '.') continue;
      struct stat st {};
      if (stat(JoinHost(r.host, hostName).c_str(), &st) != 0) continue;
      if (wantDirs ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
      hostNames.push_back(hostName);
    }
    closedir(d);
  }
  for (const std::string& hostName : hostNames) {
    if (hostName.empty() || hostName.front() == '.') continue;
    const std::string cp = FromUtf8(hostName);
    if (ToUtf8(cp) != hostName) continue;
    // A backslash in a host name would read as a separator in any DOS path made from it.
    if (std::any_of(cp.begin(), cp.end(), [](char c) {
          return c == '\\' || IsBadNameByte(static_cast<unsigned char>(c));
        }))
      continue;
    if (!wantDirs && !MatchesPattern(cp, pattern)) continue;
    names.push_back(cp);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  return kOk;
}

}  // namespace

int ListDirectories(std::string_view dosPath, std::vector<std::string>& names) {
  return ListEntries(dosPath, true, "", names);
}

int ListFiles(std::string_view dosPath, std::string_view pattern, std::vector<std::string>& names) {
  return ListEntries(dosPath, false, pattern, names);
}

}  // namespace dosfs
