// Wraps a flat real-mode image (linked at offset 100h of the prefix segment) in an MZ header
// that loads it like a .COM program: CS and SS of FFF0h land on the prefix, IP is 0100h, SP
// is the end of the image, there are no relocations, and the minimum and maximum extra
// allocation are given on the command line. The file is padded to a whole number of 512-byte
// pages, since DOSBox sizes an executable's memory from its page count.
//
//   mkexe IMAGE.BIN OUT.EXE MIN_PARAGRAPHS MAX_PARAGRAPHS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: mkexe IMAGE.BIN OUT.EXE MIN_PARAGRAPHS MAX_PARAGRAPHS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mkexe: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const unsigned long min_alloc = std::strtoul(argv[3], nullptr, 0);
  const unsigned long max_alloc = std::strtoul(argv[4], nullptr, 0);
  constexpr size_t kHeader = 32;  // 2 paragraphs
  if (image.size() + 0x100 > 0xFFF0) {
    std::fprintf(stderr, "mkexe: image of %zu bytes does not fit in one segment\n", image.size());
    return 1;
  }
  const size_t total = (kHeader + image.size() + 511) / 512 * 512;
  std::vector<uint8_t> file(total, 0);
  auto put16 = [&](size_t at, unsigned long v) {
    file[at] = static_cast<uint8_t>(v & 0xFF);
    file[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  };
  const size_t loaded = total - kHeader;
  file[0] = 'M';
  file[1] = 'Z';
  put16(2, 0);              // the last page is full
  put16(4, total / 512);    // pages
  put16(6, 0);              // relocations
  put16(8, kHeader / 16);   // header paragraphs
  put16(10, min_alloc);
  put16(12, max_alloc);
  put16(14, 0xFFF0);        // SS
  put16(16, (0x100 + loaded) & 0xFFFE);  // SP: the top of the loaded image
  put16(18, 0);             // checksum
  put16(20, 0x0100);        // IP
  put16(22, 0xFFF0);        // CS
  put16(24, 0x1C);          // relocation table
  put16(26, 0);             // overlay
  std::copy(image.begin(), image.end(), file.begin() + kHeader);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return out ? 0 : 1;
}
