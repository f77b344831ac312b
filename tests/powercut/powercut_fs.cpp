// norvo-powercut-fs: a file system in memory, mounted through FUSE, that serves every call at
// once as a disk's page cache would, and keeps beside it what a power cut would leave: for
// each file, the data of its last fsync or fdatasync; for each directory, its entries as of
// its last fsync. README.md beside this file describes the model.
//
//   norvo-powercut-fs [--cuts DIR] IMAGE MOUNTPOINT
//
// IMAGE is a folder whose tree the file system starts with, all of it on the disk. With
// --cuts, every call that changes something (write, truncate, fallocate, create, mkdir,
// unlink, rmdir, rename, link, fsync, fdatasync, fsync of a directory) is a cut point: right
// after it, the power is cut in every way the model allows, and each tree that could be left
// is written once into DIR as a folder "sNNNN" (equal trees share one folder). DIR/cuts has
// one line per cut point: its number, the call, and the folders a cut there may leave
// ("3<TAB>rename /U/.norvoq.dat.~a1b2 /U/norvoq.dat<TAB>s0002 s0003"). The program goes on as
// if no cut had happened: what a cut leaves depends only on the calls before it. At the end
// (SIGTERM, SIGINT or an unmount) the live tree is written to DIR/live.
//
// A power cut may leave, on top of what was made durable:
//   - of each file's data calls since its last sync, any subset applied in order (every one
//     alone or with others; a big write also torn at a 512-byte sector: only its first part,
//     or only its second),
//   - of the directory changes not yet made durable, any prefix in the order they were made
//     (a rename as one change).
#define FUSE_USE_VERSION 35
#include <fuse3/fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t kSector = 512;

// One change of a file's data, kept until the file is synced.
struct DataOp {
  enum Kind { kWrite, kTruncate, kAllocate } kind;
  std::uint64_t offset = 0;  // write, allocate; truncate: the new size
  std::uint64_t length = 0;  // allocate
  std::string bytes;         // write
};

void Apply(std::string& data, const DataOp& op) {
  switch (op.kind) {
    case DataOp::kWrite:
      if (data.size() < op.offset + op.bytes.size()) data.resize(op.offset + op.bytes.size(), '\0');
      data.replace(op.offset, op.bytes.size(), op.bytes);
      break;
    case DataOp::kTruncate:
      data.resize(op.offset, '\0');
      break;
    case DataOp::kAllocate:
      if (data.size() < op.offset + op.length) data.resize(op.offset + op.length, '\0');
      break;
  }
}

struct Node {
  bool dir = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::uint32_t nlink = 0;
  struct timespec mtime {}, ctime {};
  // live
  std::string data;
  std::map<std::string, fuse_ino_t> entries;
  // on the disk
  std::string durableData;
  std::map<std::string, fuse_ino_t> durableEntries;
  std::vector<DataOp> pending;  // data calls since the last sync
};

// One directory change not yet on the disk: entries set (ino) or removed (0), all of it one
// step (a rename sets one name and removes another).
struct DirChange {
  struct Entry {
    fuse_ino_t dir;
    std::string name;
    fuse_ino_t ino;  // 0: removed
  };
  std::vector<Entry> entries;
};

std::vector<Node> g_nodes;  // index = inode number; 0 unused, 1 the root
std::vector<DirChange> g_pendingDirs;
std::string g_cutsDir;  // empty: no cut points
FILE* g_cutsIndex = nullptr;
int g_cutNumber = 0;
std::unordered_map<std::string, std::string> g_stateIds;  // tree serialisation -> folder
bool g_failed = false;  // a tree could not be written: the exit status says so

void Failed(const std::string& what) {
  std::perror(what.c_str());
  g_failed = true;
}

struct timespec Now() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

fuse_ino_t NewNode(bool dir, mode_t mode, uid_t uid, gid_t gid) {
  Node n;
  n.dir = dir;
  n.mode = mode;
  n.uid = uid;
  n.gid = gid;
  n.mtime = n.ctime = Now();
  g_nodes.push_back(std::move(n));
  return g_nodes.size() - 1;
}

bool Valid(fuse_ino_t ino) { return ino >= 1 && ino < g_nodes.size(); }

// ---- Trees a cut may leave ---------------------------------------------------------------

struct Tree {
  std::map<fuse_ino_t, std::map<std::string, fuse_ino_t>> dirs;  // every directory's entries
  std::map<fuse_ino_t, const std::string*> data;                  // files whose data differs
};

// The distinct contents a file's data may have after a cut.
std::vector<std::string> DataCandidates(const Node& n) {
  std::vector<std::string> out;
  auto add = [&](std::string s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  const std::size_t m = n.pending.size();
  add(n.durableData);
  if (m <= 5) {
    for (unsigned mask = 1; mask < (1u << m); ++mask) {
      std::string d = n.durableData;
      for (std::size_t i = 0; i < m; ++i) {
        if (mask & (1u << i)) Apply(d, n.pending[i]);
      }
      add(std::move(d));
    }
  } else {
    for (std::size_t skip = 0; skip <= m; ++skip) {  // every prefix, every one left out
      std::string prefix = n.durableData, allBut = n.durableData;
      for (std::size_t i = 0; i < m; ++i) {
        if (i < skip) Apply(prefix, n.pending[i]);
        if (i != skip) Apply(allBut, n.pending[i]);
      }
      add(std::move(prefix));
      add(std::move(allBut));
    }
  }
  // A write over more than one sector, torn at a sector boundary in its middle.
  std::string before = n.durableData;
  for (std::size_t i = 0; i < m; ++i) {
    const DataOp& op = n.pending[i];
    if (op.kind == DataOp::kWrite) {
      const std::uint64_t end = op.offset + op.bytes.size();
      const std::uint64_t cut = (op.offset + op.bytes.size() / 2 + kSector - 1) / kSector * kSector;
      if (cut > op.offset && cut < end) {
        DataOp first = op, second = op;
        first.bytes = op.bytes.substr(0, cut - op.offset);
        second.offset = cut;
        second.bytes = op.bytes.substr(cut - op.offset);
        std::string a = before, b = before;
        Apply(a, first);
        Apply(b, second);
        add(std::move(a));
        add(std::move(b));
      }
    }
    Apply(before, op);
  }
  return out;
}

void Reach(const Tree& t, fuse_ino_t dir, std::set<fuse_ino_t>& seen) {
  if (!seen.insert(dir).second) return;
  const auto it = t.dirs.find(dir);
  if (it == t.dirs.end()) return;
  for (const auto& [name, ino] : it->second) {
    if (g_nodes[ino].dir) {
      Reach(t, ino, seen);
    } else {
      seen.insert(ino);
    }
  }
}

void Serialise(const Tree& t, const std::map<fuse_ino_t, std::string>& data, fuse_ino_t dir,
               std::string& out) {
  const auto it = t.dirs.find(dir);
  if (it == t.dirs.end()) return;
  for (const auto& [name, ino] : it->second) {
    const Node& n = g_nodes[ino];
    out += n.dir ? "D " : "F ";
    out += name;
    out += ' ';
    out += std::to_string(ino);
    out += ' ';
    out += std::to_string(n.mode);
    if (n.dir) {
      out += " {\n";
      Serialise(t, data, ino, out);
      out += "}\n";
    } else {
      const auto d = data.find(ino);
      const std::string& bytes = d != data.end() ? d->second : n.durableData;
      out += ' ';
      out += std::to_string(bytes.size());
      out += ':';
      out += bytes;
      out += '\n';
    }
  }
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (f < 0) {
    std::perror(path.c_str());
    std::exit(3);
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(f, bytes.data() + at, bytes.size() - at);
    if (n <= 0) {
      std::perror(path.c_str());
      std::exit(3);
    }
    at += static_cast<std::size_t>(n);
  }
  ::close(f);
}

// Writes the tree under `root` (hard links as hard links).
void Materialise(const Tree& t, const std::map<fuse_ino_t, std::string>& data, fuse_ino_t dir,
                 const std::string& path, std::map<fuse_ino_t, std::string>& written) {
  const auto it = t.dirs.find(dir);
  if (it == t.dirs.end()) return;
  for (const auto& [name, ino] : it->second) {
    const Node& n = g_nodes[ino];
    const std::string p = path + "/" + name;
    if (n.dir) {
      if (::mkdir(p.c_str(), 0700) != 0) Failed(p);
      Materialise(t, data, ino, p, written);
    } else if (const auto w = written.find(ino); w != written.end()) {
      if (::link(w->second.c_str(), p.c_str()) != 0) Failed(p);
      continue;
    } else {
      const auto d = data.find(ino);
      WriteFileBytes(p, d != data.end() ? d->second : n.durableData);
      written[ino] = p;
    }
    if (::lchown(p.c_str(), n.uid, n.gid) != 0) Failed(p);
    if (::chmod(p.c_str(), n.mode & 07777) != 0) Failed(p);
  }
}

// The folder of this tree, written when it is new.
std::string StateOf(const Tree& t, const std::map<fuse_ino_t, std::string>& data) {
  std::string key;
  Serialise(t, data, FUSE_ROOT_ID, key);
  const auto found = g_stateIds.find(key);
  if (found != g_stateIds.end()) return found->second;
  char name[16];
  std::snprintf(name, sizeof name, "s%04zu", g_stateIds.size() + 1);
  const std::string root = g_cutsDir + "/" + name;
  if (::mkdir(root.c_str(), 0755) != 0) Failed(root);
  std::map<fuse_ino_t, std::string> written;
  Materialise(t, data, FUSE_ROOT_ID, root, written);
  g_stateIds.emplace(std::move(key), name);
  return name;
}

// A cut point right after the call `what`.
void Cut(const std::string& what) {
  if (g_cutsDir.empty()) return;
  ++g_cutNumber;
  std::set<std::string> states;
  // Candidate data of every file with changes not yet synced, computed once.
  std::map<fuse_ino_t, std::vector<std::string>> candidates;
  for (fuse_ino_t ino = 1; ino < g_nodes.size(); ++ino) {
    if (!g_nodes[ino].dir && !g_nodes[ino].pending.empty()) candidates[ino] = DataCandidates(g_nodes[ino]);
  }
  const std::size_t changes = g_pendingDirs.size();
  std::vector<std::size_t> prefixes;
  for (std::size_t j = 0; j <= changes; ++j) {
    if (changes <= 12 || j % (changes / 12 + 1) == 0 || j == changes) prefixes.push_back(j);
  }
  for (const std::size_t j : prefixes) {
    Tree t;
    for (fuse_ino_t ino = 1; ino < g_nodes.size(); ++ino) {
      if (g_nodes[ino].dir) t.dirs[ino] = g_nodes[ino].durableEntries;
    }
    for (std::size_t k = 0; k < j; ++k) {
      for (const DirChange::Entry& e : g_pendingDirs[k].entries) {
        if (e.ino == 0) {
          t.dirs[e.dir].erase(e.name);
        } else {
          t.dirs[e.dir][e.name] = e.ino;
        }
      }
    }
    std::set<fuse_ino_t> reached;
    Reach(t, FUSE_ROOT_ID, reached);
    std::vector<fuse_ino_t> dirty;
    for (const auto& [ino, c] : candidates) {
      if (reached.count(ino) && c.size() > 1) dirty.push_back(ino);
    }
    // Every combination when there are few; else each file's candidates against the others
    // all durable and all live.
    std::size_t product = 1;
    for (const fuse_ino_t ino : dirty) product = std::min<std::size_t>(product * candidates[ino].size(), 100000);
    std::vector<std::map<fuse_ino_t, std::string>> combos;
    if (product <= 256) {
      combos.emplace_back();
      for (const fuse_ino_t ino : dirty) {
        std::vector<std::map<fuse_ino_t, std::string>> next;
        for (const auto& c : combos) {
          for (const std::string& d : candidates[ino]) {
            auto n = c;
            n[ino] = d;
            next.push_back(std::move(n));
          }
        }
        combos = std::move(next);
      }
    } else {
      for (const bool live : {false, true}) {
        std::map<fuse_ino_t, std::string> base;
        for (const fuse_ino_t ino : dirty) base[ino] = live ? g_nodes[ino].data : g_nodes[ino].durableData;
        combos.push_back(base);
        for (const fuse_ino_t ino : dirty) {
          for (const std::string& d : candidates[ino]) {
            auto n = base;
            n[ino] = d;
            combos.push_back(std::move(n));
          }
        }
      }
    }
    for (const auto& c : combos) states.insert(StateOf(t, c));
  }
  std::fprintf(g_cutsIndex, "%d\t%s\t", g_cutNumber, what.c_str());
  bool first = true;
  for (const std::string& s : states) {
    std::fprintf(g_cutsIndex, "%s%s", first ? "" : " ", s.c_str());
    first = false;
  }
  std::fprintf(g_cutsIndex, "\n");
  std::fflush(g_cutsIndex);
}

// ---- Live changes ------------------------------------------------------------------------

std::string PathOf(fuse_ino_t ino) {
  if (ino == FUSE_ROOT_ID) return "";
  for (fuse_ino_t d = 1; d < g_nodes.size(); ++d) {
    if (!g_nodes[d].dir) continue;
    for (const auto& [name, child] : g_nodes[d].entries) {
      if (child == ino) return PathOf(d) + "/" + name;
    }
  }
  return "/?" + std::to_string(ino);
}

void SetEntry(fuse_ino_t dir, const std::string& name, fuse_ino_t ino, DirChange& change) {
  Node& d = g_nodes[dir];
  const auto old = d.entries.find(name);
  if (old != d.entries.end()) {
    --g_nodes[old->second].nlink;
    g_nodes[old->second].ctime = Now();
  }
  if (ino == 0) {
    d.entries.erase(name);
  } else {
    d.entries[name] = ino;
    ++g_nodes[ino].nlink;
  }
  d.mtime = d.ctime = Now();
  change.entries.push_back({dir, name, ino});
}

void Data(fuse_ino_t ino, DataOp op) {
  Node& n = g_nodes[ino];
  Apply(n.data, op);
  n.pending.push_back(std::move(op));
  n.mtime = n.ctime = Now();
}

void SyncFile(fuse_ino_t ino) {
  Node& n = g_nodes[ino];
  n.durableData = n.data;
  n.pending.clear();
}

void SyncDir(fuse_ino_t dir) {
  Node& d = g_nodes[dir];
  d.durableEntries = d.entries;
  for (DirChange& c : g_pendingDirs) {
    c.entries.erase(std::remove_if(c.entries.begin(), c.entries.end(),
                                   [&](const DirChange::Entry& e) { return e.dir == dir; }),
                    c.entries.end());
  }
  g_pendingDirs.erase(std::remove_if(g_pendingDirs.begin(), g_pendingDirs.end(),
                                     [](const DirChange& c) { return c.entries.empty(); }),
                      g_pendingDirs.end());
}

// ---- FUSE calls --------------------------------------------------------------------------

void FillStat(fuse_ino_t ino, struct stat& st) {
  const Node& n = g_nodes[ino];
  std::memset(&st, 0, sizeof st);
  st.st_ino = ino;
  st.st_mode = n.mode;
  st.st_nlink = n.dir ? 2 : n.nlink;
  st.st_uid = n.uid;
  st.st_gid = n.gid;
  st.st_size = n.dir ? 4096 : static_cast<off_t>(n.data.size());
  st.st_blksize = 4096;
  st.st_blocks = (st.st_size + 511) / 512;
  st.st_mtim = st.st_atim = n.mtime;
  st.st_ctim = n.ctime;
}

void ReplyEntry(fuse_req_t req, fuse_ino_t ino) {
  fuse_entry_param e {};
  e.ino = ino;
  e.generation = 1;
  FillStat(ino, e.attr);
  e.attr_timeout = 0;
  e.entry_timeout = 0;
  fuse_reply_entry(req, &e);
}

bool DirOk(fuse_req_t req, fuse_ino_t dir) {
  if (!Valid(dir) || !g_nodes[dir].dir) {
    fuse_reply_err(req, ENOTDIR);
    return false;
  }
  return true;
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (!DirOk(req, parent)) return;
  const auto& entries = g_nodes[parent].entries;
  const auto it = entries.find(name);
  if (it == entries.end()) {
    fuse_entry_param e {};  // a negative entry, not cached
    e.ino = 0;
    e.entry_timeout = 0;
    fuse_reply_entry(req, &e);
    return;
  }
  ReplyEntry(req, it->second);
}

void OpForget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }

void OpGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (!Valid(ino)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st {};
  FillStat(ino, st);
  fuse_reply_attr(req, &st, 0);
}

void OpSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
  if (!Valid(ino)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  Node& n = g_nodes[ino];
  if (to_set & FUSE_SET_ATTR_MODE) n.mode = (n.mode & S_IFMT) | (attr->st_mode & 07777);
  if (to_set & FUSE_SET_ATTR_UID) n.uid = attr->st_uid;
  if (to_set & FUSE_SET_ATTR_GID) n.gid = attr->st_gid;
  if (to_set & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) n.ctime = Now();
  if (to_set & FUSE_SET_ATTR_MTIME) n.mtime = attr->st_mtim;
  if (to_set & FUSE_SET_ATTR_MTIME_NOW) n.mtime = Now();
  if (to_set & FUSE_SET_ATTR_SIZE) {
    if (n.dir) {
      fuse_reply_err(req, EISDIR);
      return;
    }
    DataOp op{DataOp::kTruncate, static_cast<std::uint64_t>(attr->st_size), 0, {}};
    Data(ino, op);
    Cut("truncate " + PathOf(ino) + " " + std::to_string(attr->st_size));
  }
  struct stat st {};
  FillStat(ino, st);
  fuse_reply_attr(req, &st, 0);
}

void MakeNode(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, bool dir,
              fuse_file_info* fi) {
  if (!DirOk(req, parent)) return;
  if (g_nodes[parent].entries.count(name)) {
    fuse_reply_err(req, EEXIST);
    return;
  }
  const fuse_ctx* ctx = fuse_req_ctx(req);
  gid_t gid = ctx->gid;
  if (g_nodes[parent].mode & S_ISGID) gid = g_nodes[parent].gid;
  mode_t m = (dir ? S_IFDIR : S_IFREG) | (mode & 07777);
  if (dir && (g_nodes[parent].mode & S_ISGID)) m |= S_ISGID;
  const fuse_ino_t ino = NewNode(dir, m, ctx->uid, gid);
  DirChange change;
  SetEntry(parent, name, ino, change);
  g_pendingDirs.push_back(std::move(change));
  Cut(std::string(dir ? "mkdir " : "create ") + PathOf(ino));
  if (fi != nullptr) {
    fi->direct_io = 1;
    fuse_entry_param e {};
    e.ino = ino;
    e.generation = 1;
    FillStat(ino, e.attr);
    fuse_reply_create(req, &e, fi);
  } else {
    ReplyEntry(req, ino);
  }
}

void OpMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  if (!S_ISREG(mode)) {
    fuse_reply_err(req, EPERM);
    return;
  }
  MakeNode(req, parent, name, mode, false, nullptr);
}

void OpMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  MakeNode(req, parent, name, mode, true, nullptr);
}

void OpCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  MakeNode(req, parent, name, mode, false, fi);
}

void Remove(fuse_req_t req, fuse_ino_t parent, const char* name, bool dir) {
  if (!DirOk(req, parent)) return;
  const auto it = g_nodes[parent].entries.find(name);
  if (it == g_nodes[parent].entries.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const Node& n = g_nodes[it->second];
  if (dir != n.dir) {
    fuse_reply_err(req, dir ? ENOTDIR : EISDIR);
    return;
  }
  if (dir && !n.entries.empty()) {
    fuse_reply_err(req, ENOTEMPTY);
    return;
  }
  const std::string what = std::string(dir ? "rmdir " : "unlink ") + PathOf(parent) + "/" + name;
  DirChange change;
  SetEntry(parent, name, 0, change);
  g_pendingDirs.push_back(std::move(change));
  Cut(what);
  fuse_reply_err(req, 0);
}

void OpUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, false); }
void OpRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, true); }

void OpRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
              const char* newname, unsigned int flags) {
  if (!DirOk(req, parent) || !DirOk(req, newparent)) return;
  if (flags & RENAME_EXCHANGE) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  const auto it = g_nodes[parent].entries.find(name);
  if (it == g_nodes[parent].entries.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const fuse_ino_t ino = it->second;
  const auto target = g_nodes[newparent].entries.find(newname);
  if (target != g_nodes[newparent].entries.end()) {
    if (flags & RENAME_NOREPLACE) {
      fuse_reply_err(req, EEXIST);
      return;
    }
    if (target->second == ino) {
      fuse_reply_err(req, 0);
      return;
    }
    const Node& t = g_nodes[target->second];
    if (t.dir != g_nodes[ino].dir) {
      fuse_reply_err(req, t.dir ? EISDIR : ENOTDIR);
      return;
    }
    if (t.dir && !t.entries.empty()) {
      fuse_reply_err(req, ENOTEMPTY);
      return;
    }
  }
  const std::string what = "rename " + PathOf(parent) + "/" + name + " " + PathOf(newparent) + "/" + newname;
  DirChange change;
  SetEntry(newparent, newname, ino, change);
  SetEntry(parent, name, 0, change);
  g_nodes[ino].ctime = Now();
  g_pendingDirs.push_back(std::move(change));
  Cut(what);
  fuse_reply_err(req, 0);
}

void OpLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char* newname) {
  if (!DirOk(req, newparent)) return;
  if (!Valid(ino) || g_nodes[ino].dir) {
    fuse_reply_err(req, EPERM);
    return;
  }
  if (g_nodes[newparent].entries.count(newname)) {
    fuse_reply_err(req, EEXIST);
    return;
  }
  DirChange change;
  SetEntry(newparent, newname, ino, change);
  g_nodes[ino].ctime = Now();
  g_pendingDirs.push_back(std::move(change));
  Cut("link " + PathOf(newparent) + "/" + newname);
  ReplyEntry(req, ino);
}

void OpOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (!Valid(ino)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (g_nodes[ino].dir) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  fi->direct_io = 1;  // no page cache of the kernel: every read and write comes here
  if (fi->flags & O_TRUNC) {
    Data(ino, DataOp{DataOp::kTruncate, 0, 0, {}});
    Cut("truncate " + PathOf(ino) + " 0");
  }
  fuse_reply_open(req, fi);
}

void OpRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  const std::string& d = g_nodes[ino].data;
  if (off < 0 || static_cast<std::size_t>(off) >= d.size()) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  fuse_reply_buf(req, d.data() + off, std::min(size, d.size() - static_cast<std::size_t>(off)));
}

void OpWrite(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  if (fi->flags & O_APPEND) off = static_cast<off_t>(g_nodes[ino].data.size());
  Data(ino, DataOp{DataOp::kWrite, static_cast<std::uint64_t>(off), 0, std::string(buf, size)});
  Cut("write " + PathOf(ino) + " " + std::to_string(off) + "+" + std::to_string(size));
  fuse_reply_write(req, size);
}

void OpFsync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info*) {
  SyncFile(ino);
  Cut(std::string(datasync ? "fdatasync " : "fsync ") + PathOf(ino));
  fuse_reply_err(req, 0);
}

void OpFallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length, fuse_file_info*) {
  if (mode != 0) {
    fuse_reply_err(req, EOPNOTSUPP);
    return;
  }
  Data(ino, DataOp{DataOp::kAllocate, static_cast<std::uint64_t>(offset),
                   static_cast<std::uint64_t>(length), {}});
  Cut("fallocate " + PathOf(ino) + " " + std::to_string(offset) + "+" + std::to_string(length));
  fuse_reply_err(req, 0);
}

void OpReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  if (!DirOk(req, ino)) return;
  std::vector<std::pair<std::string, fuse_ino_t>> all = {{".", ino}, {"..", FUSE_ROOT_ID}};
  for (const auto& [name, child] : g_nodes[ino].entries) all.emplace_back(name, child);
  std::string buf(size, '\0');
  std::size_t used = 0;
  for (std::size_t i = static_cast<std::size_t>(off); i < all.size(); ++i) {
    struct stat st {};
    st.st_ino = all[i].second;
    st.st_mode = g_nodes[all[i].second].mode;
    const std::size_t need = fuse_add_direntry(req, buf.data() + used, size - used, all[i].first.c_str(),
                                               &st, static_cast<off_t>(i + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void OpFsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
  SyncDir(ino);
  Cut("fsync " + PathOf(ino) + "/");
  fuse_reply_err(req, 0);
}

void OpStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs s {};
  s.f_bsize = 4096;
  s.f_frsize = 4096;
  s.f_blocks = 1 << 20;
  s.f_bfree = s.f_bavail = 1 << 19;
  s.f_files = 1 << 16;
  s.f_ffree = s.f_favail = (1 << 16) - g_nodes.size();
  s.f_namemax = 255;
  fuse_reply_statfs(req, &s);
}

// ---- Image in and out ----------------------------------------------------------------------

void Load(const std::string& path, fuse_ino_t dir, std::map<std::pair<dev_t, ino_t>, fuse_ino_t>& seen) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    std::perror(path.c_str());
    std::exit(2);
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string p = path + "/" + name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    fuse_ino_t ino = 0;
    if (S_ISDIR(st.st_mode)) {
      ino = NewNode(true, st.st_mode, st.st_uid, st.st_gid);
      Load(p, ino, seen);
    } else if (S_ISREG(st.st_mode)) {
      const auto key = std::make_pair(st.st_dev, st.st_ino);
      if (const auto s = seen.find(key); s != seen.end()) {
        ino = s->second;
      } else {
        ino = NewNode(false, st.st_mode, st.st_uid, st.st_gid);
        seen[key] = ino;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (f == nullptr) continue;
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) g_nodes[ino].data.append(buf, n);
        std::fclose(f);
        g_nodes[ino].durableData = g_nodes[ino].data;
      }
    } else {
      continue;  // links and devices are not part of an image
    }
    g_nodes[dir].entries[name] = ino;
    g_nodes[dir].durableEntries[name] = ino;
    ++g_nodes[ino].nlink;
  }
  ::closedir(d);
}

void WriteLive() {
  if (g_cutsDir.empty()) return;
  Tree t;
  std::map<fuse_ino_t, std::string> data;
  for (fuse_ino_t ino = 1; ino < g_nodes.size(); ++ino) {
    if (g_nodes[ino].dir) {
      t.dirs[ino] = g_nodes[ino].entries;
    } else {
      data[ino] = g_nodes[ino].data;
    }
  }
  const std::string root = g_cutsDir + "/live";
  if (::mkdir(root.c_str(), 0755) != 0) Failed(root);
  std::map<fuse_ino_t, std::string> written;
  Materialise(t, data, FUSE_ROOT_ID, root, written);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cuts" && i + 1 < argc) {
      g_cutsDir = argv[++i];
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 2) {
    std::fprintf(stderr, "usage: norvo-powercut-fs [--cuts DIR] IMAGE MOUNTPOINT\n");
    return 2;
  }
  umask(0);
  g_nodes.resize(2);
  struct stat rootStat {};
  if (::stat(rest[0].c_str(), &rootStat) != 0) {
    std::perror(rest[0].c_str());
    return 2;
  }
  g_nodes[1].dir = true;
  g_nodes[1].mode = rootStat.st_mode;
  g_nodes[1].uid = rootStat.st_uid;
  g_nodes[1].gid = rootStat.st_gid;
  g_nodes[1].nlink = 1;
  g_nodes[1].mtime = g_nodes[1].ctime = Now();
  std::map<std::pair<dev_t, ino_t>, fuse_ino_t> seen;
  Load(rest[0], FUSE_ROOT_ID, seen);
  if (!g_cutsDir.empty()) {
    ::mkdir(g_cutsDir.c_str(), 0755);
    g_cutsIndex = std::fopen((g_cutsDir + "/cuts").c_str(), "w");
    if (g_cutsIndex == nullptr) {
      std::perror(g_cutsDir.c_str());
      return 2;
    }
  }

  fuse_lowlevel_ops ops {};
  ops.lookup = OpLookup;
  ops.forget = OpForget;
  ops.getattr = OpGetattr;
  ops.setattr = OpSetattr;
  ops.mknod = OpMknod;
  ops.mkdir = OpMkdir;
  ops.unlink = OpUnlink;
  ops.rmdir = OpRmdir;
  ops.rename = OpRename;
  ops.link = OpLink;
  ops.open = OpOpen;
  ops.read = OpRead;
  ops.write = OpWrite;
  ops.fsync = OpFsync;
  ops.readdir = OpReaddir;
  ops.fsyncdir = OpFsyncdir;
  ops.statfs = OpStatfs;
  ops.create = OpCreate;
  ops.fallocate = OpFallocate;
  // No lock calls: the kernel keeps record and open-file-description locks itself, as on a
  // local disk.

  const char* fuseArgv[] = {argv[0], "-o", "default_permissions,fsname=norvo-powercut,subtype=powercut"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(fuseArgv));
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (se == nullptr) return 1;
  if (fuse_set_signal_handlers(se) != 0) return 1;
  if (fuse_session_mount(se, rest[1].c_str()) != 0) return 1;
  std::printf("MOUNTED\n");
  std::fflush(stdout);
  const int rc = fuse_session_loop(se);  // one thread: calls are taken in the order they come
  fuse_session_unmount(se);
  fuse_remove_signal_handlers(se);
  fuse_session_destroy(se);
  fuse_opt_free_args(&args);
  WriteLive();
  if (g_cutsIndex != nullptr) std::fclose(g_cutsIndex);
  return rc < 0 || g_failed ? 1 : 0;
}
