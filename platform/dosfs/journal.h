// The rewrite journal of a shared file, for file systems that cannot rename over a file (DOS).
//
// A station that rewrites a whole shared file (queue, job file, phone book, settings) first
// writes the new content to a journal beside it and commits it, then rewrites the file in
// place while it holds the file deny-all, then deletes the journal. Whoever opens the file
// next and finds a complete journal that nobody is writing puts its content in place first
// (a replay), so a crash at any moment leaves the old or the new content, never a mix.
//
// Name: the file's name with the last character of its extension replaced by "$" ("NORVOQ.DAT"
// -> "NORVOQ.DA$", "FD17.TX" -> "FD17.TX$", "NAME" -> "NAME.$$$"), in the same directory.
// Format (bytes):
//   "NORVOJ1 " length " " checksum " " name CR LF    header: decimal length of the content,
//                                                    8 hex digits of its FNV-1a sum, and the
//                                                    file's name as the writer gave it
//   content                                          exactly `length` bytes
//   "NORVOJ1 END" CR LF                              trailer
// A journal is complete only when all three parts are there and the sum matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dosfs::journal {

// The journal's path for a file's path (same directory, name as above).
std::string PathFor(std::string_view filePath);
// The file name part of a path (after the last "\", "/" or drive colon).
std::string_view NameOf(std::string_view path);

std::uint32_t Checksum(std::string_view content);
std::string Encode(std::string_view fileName, std::string_view content);
// True when `journal` is complete and was written for `fileName` (compared without regard to
// ASCII case); `content` then holds the new content.
bool Decode(std::string_view journal, std::string_view fileName, std::string& content);

}  // namespace dosfs::journal
