// The drive, directory and file lists, read through the DOS file services.
#include "platform/dosfs/dosfs.h"
#include "platform/forms/internal.h"

namespace forms::detail {

// Selects the row whose text equals c.drive exactly; when none matches, listIndex stays -1. An
// empty c.drive is first set to the current drive, so that it takes part in the match.
void FillDriveList(ControlState& c) {
  c.items.clear();
  for (char letter : dosfs::Drives()) c.items.push_back(std::string(1, letter) + ":");
  if (c.drive.empty()) c.drive = std::string(1, dosfs::CurrentDrive()) + ":";
  c.listIndex = -1;
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    if (c.items[i] == c.drive) c.listIndex = static_cast<int>(i);
  }
}

void FillDirList(ControlState& c) {
  if (c.path.empty()) c.path = dosfs::CurrentDirectory();
  c.items.clear();
  c.itemPaths.clear();
  // "C:\HOME\JOE": the root, each folder down to the current one, then its subfolders.
  std::string path = c.path;
  std::size_t rootEnd = path.find('\\');
  std::string root = rootEnd == std::string::npos ? path + "\\" : path.substr(0, rootEnd + 1);
  c.items.push_back(root);
  c.itemPaths.push_back(root);
  std::string at = root;
  int depth = 0;
  std::size_t pos = root.size();
  // For C:\HOME\JOE, pos starts at 3: HOME goes in indented by two blanks with path C:\HOME, then
  // JOE by four with C:\HOME\JOE. items and itemPaths grow together, so one index serves both.
  while (pos < path.size()) {
    std::size_t next = path.find('\\', pos);
    std::string name = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    pos = next == std::string::npos ? path.size() : next + 1;
    if (name.empty()) continue;
    ++depth;
    if (at.back() != '\\') at += '\\';
    at += name;
    c.items.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + name);
    c.itemPaths.push_back(at);
  }
  // Taken before the subfolders are added: row 2 for C:\HOME\JOE.
  c.dirCurrentRow = static_cast<int>(c.items.size()) - 1;
  std::vector<std::string> subs;
  if (dosfs::ListDirectories(c.path, subs) == 0) {
    std::string prefix = c.path;
    if (prefix.back() != '\\') prefix += '\\';
    for (const auto& name : subs) {
      c.items.push_back(std::string(static_cast<std::size_t>(depth + 1) * 2, ' ') + name);
      c.itemPaths.push_back(prefix + name);
    }
  }
  c.listIndex = c.dirCurrentRow;
  c.topIndex = 0;
  EnsureVisible(c);
}

void FillFileList(ControlState& c) {
  if (c.path.empty()) c.path = dosfs::CurrentDirectory();
  c.items.clear();
  std::vector<std::string> names;
  // A failed listing leaves the list empty, since the old rows are already gone.
  if (dosfs::ListFiles(c.path, c.pattern, names) == 0) c.items = TextRows(names);
  c.listIndex = -1;
  c.topIndex = 0;
  c.fileName.clear();
}

}  // namespace forms::detail
