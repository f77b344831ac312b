// A simulated MS-DOS machine for host tests of real-mode programs: 1 MiB of memory, the list
// of lists, a memory control block chain, a program prefix with command tail and
// environment, file handles over host files with DOS error numbers, the current drive and
// directory, a program-start call that runs a callback, the BIOS keyboard and standard output.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dosmachine {

struct Reply {
  uint16_t ax = 0;
  uint16_t dx = 0;
  bool failed = false;
};

// One DOS call as the machine saw it.
struct Call {
  uint8_t function;
  uint16_t handle;
  uint32_t value;  // count for reads and writes, offset for seeks
  bool failed;
};

// After `skip` more calls of `function` pass, the next one fails with `error` (once).
struct Fault {
  uint8_t function;
  int skip;
  uint16_t error;
};

class Machine;
// The command started by the program-start call: returns the child's return code, or a
// negative DOS error number when the program cannot be started.
using ExecuteHandler = std::function<int(Machine&, const std::string& program, const std::string& tail)>;

class Machine {
 public:
  static constexpr uint32_t kMemorySize = 1u << 20;

  // Drive C: is the host folder `c_root`; other drives can be added with add_drive.
  explicit Machine(const std::filesystem::path& c_root);

  // Memory.
  uint8_t* at(uint16_t segment, uint16_t offset);
  uint8_t peek(uint16_t segment, uint16_t offset) { return *at(segment, offset); }
  uint16_t peek16(uint16_t segment, uint16_t offset);
  void poke16(uint16_t segment, uint16_t offset, uint16_t value);
  void fill(uint16_t segment, uint32_t bytes, uint8_t seed);  // pattern seed + i*7
  // Offset of the first byte that differs from the pattern, or -1.
  long check_fill(uint16_t segment, uint32_t bytes, uint8_t seed);

  // The memory chain. The list of lists is placed at 0070:0100, the word before it points
  // to the first block.
  void set_first_block(uint16_t header_segment);
  // Writes a header; returns the segment of the header that follows the block.
  uint16_t put_block(uint16_t header_segment, char type, uint16_t owner, uint16_t size,
                     const char* name = "");
  // The headers from the first block up to the "Z" block (at most 1000).
  std::vector<uint16_t> chain();
  // DOS-style allocation of the largest free block (merging free neighbours on the way, as
  // DOS does): the data segment, or 0 when nothing is free.
  uint16_t allocate_largest(uint16_t owner, uint16_t* paragraphs = nullptr);
  void free_block(uint16_t data_segment);
  // DOS 4Ah on the block at `data_segment`: shrinking frees the tail (merged with free blocks
  // behind it); growing takes free blocks that follow. Fails with error 8 (and the largest
  // possible size in dx) when the memory behind the block is not free, 9 for a bad block.
  Reply resize_block(uint16_t data_segment, uint16_t paragraphs);

  // The running program: prefix, command tail (without the carriage return), environment.
  void set_program(uint16_t prefix, const std::string& tail, uint16_t environment_segment,
                   const std::vector<std::string>& environment);
  uint16_t prefix() const { return prefix_; }

  // Drives and directories (DOS paths are upper-cased before use).
  void add_drive(char letter, const std::filesystem::path& root);
  uint8_t current_drive() const { return drive_; }
  std::string current_directory(char letter) const;  // DOS form, no leading backslash
  std::filesystem::path host_path(const std::string& dos_path, bool* bad_drive = nullptr) const;

  // DOS services.
  Reply get_drive();
  Reply select_drive(uint8_t drive);
  Reply get_directory(uint8_t drive, char* buffer64);
  Reply change_directory(const char* path);
  Reply create_file(const char* path);
  Reply open_file(const char* path, uint8_t mode);
  Reply close_file(uint16_t handle);
  Reply seek(uint16_t handle, uint8_t method, uint32_t offset);
  Reply read(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count);
  Reply write(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count);
  Reply write_data(uint16_t handle, const void* data, uint16_t count);
  Reply execute(const char* program, const uint8_t* tail);
  Reply child_return_code();
  uint16_t read_key();
  // 4Ch: ends the program by throwing ProgramEnded, as nothing after it may run.
  [[noreturn]] void end_program(uint8_t code);

  // What the tests look at and control.
  std::string console;               // everything written to handle 1
  std::vector<std::string> console_writes;  // one entry per DOS write to handle 1
  std::vector<Call> calls;
  std::vector<Fault> faults;
  std::optional<uint32_t> disk_free;  // bytes that writes may still add to files
  std::deque<uint16_t> keys;          // keys for the BIOS keyboard
  std::vector<size_t> key_waits;      // console length at each key read
  ExecuteHandler on_execute;
  std::vector<std::string> executed;  // "program|tail" of every start
  // The running program's own image: the paragraphs of its block (prefix included) that it
  // keeps while it runs a command, and whether reading the rest back from its file fails.
  uint16_t image_resident_paragraphs = 0x40;
  bool image_reload_fails = false;
  int image_reloads = 0;
  int open_handles() const { return static_cast<int>(files_.size()); }
  static constexpr int kMaxHandles = 15;

 private:
  bool injected(uint8_t function, Reply& reply);
  void log(uint8_t function, uint16_t handle, uint32_t value, bool failed);
  std::string absolute(const std::string& dos_path, char& letter, bool& bad_drive) const;

  std::vector<uint8_t> memory_;
  std::map<char, std::filesystem::path> drives_;
  std::map<char, std::string> directories_;
  uint8_t drive_ = 2;
  struct File {
    int fd;
    uint32_t position;
  };
  std::map<uint16_t, File> files_;
  uint16_t prefix_ = 0;
  uint16_t return_code_ = 0;
};

// Thrown by end_program: the program ended with this exit code.
struct ProgramEnded {
  uint8_t code;
};

// The machine that the host build of a real-mode program runs on.
Machine* current();
void set_current(Machine* machine);

}  // namespace dosmachine
