// A simulated MS-DOS machine for host tests of real-mode programs: 1 MiB of memory, the list
// of lists, a memory control block chain, a program prefix with command tail and
// environment, file handles over host files with DOS error numbers and the sharing rules of
// DOS with SHARE loaded, character devices, the current drive and directory, the interrupt
// vector table with critical-error and Ctrl-C handling, a program-start call that runs a
// callback, the BIOS keyboard and standard output.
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

enum class FaultKind : uint8_t {
  error,       // the call fails with `error`
  critical,    // the call raises a critical error (INT 24h); answered Fail, it fails with `error`
  ctrl_break,  // Ctrl-C is pressed during the call (INT 23h); the call goes on if it is ignored
};

// After `skip` more calls of `function` pass, the next one meets the fault (once).
struct Fault {
  uint8_t function;
  int skip;
  uint16_t error;
  FaultKind kind = FaultKind::error;
};

// What a handler that a program installed for INT 23h or INT 24h does. Vectors that point
// anywhere else are DOS's own handlers: the program is aborted (the user answered "Abort").
enum class HandlerAction : uint8_t { fail, ignore };

// DOS sharing violation.
inline constexpr uint16_t kSharingViolation = 32;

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
  // 3Ch: compatibility mode, read and write. 3Dh: mode = inherit bit 80h, sharing mode in
  // bits 4-6 (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none), access in
  // bits 0-2. Conflicts with other opens of the file follow SHARE: error 32, or for a
  // compatibility-mode request a critical error first.
  Reply create_file(const char* path);
  Reply open_file(const char* path, uint8_t mode);
  Reply true_name(const char* path, char* buffer128);  // 60h
  Reply commit_file(uint16_t handle);                  // 68h
  Reply device_info(uint16_t handle);                  // 4400h: DX
  Reply get_vector(uint8_t number);                    // 35h: DX:AX = segment:offset
  Reply set_vector(uint8_t number, uint16_t segment, uint16_t offset);  // 25h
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
  // What the handlers at these addresses (segment << 16 | offset) do.
  std::map<uint32_t, HandlerAction> handlers;
  // The process that makes the calls: 1 for the program, one more for each level of
  // program start. Another station's process can be played by setting it by hand.
  int process = 1;
  // The running program's own image: the paragraphs of its block (prefix included) that it
  // keeps while it runs a command, and whether reading the rest back from its file fails.
  uint16_t image_resident_paragraphs = 0x40;
  bool image_reload_fails = false;
  int image_reloads = 0;
  int open_handles() const { return static_cast<int>(files_.size()); }
  // The sharing mode and inherit bit of an open handle (-1 when it is not open).
  int handle_mode(uint16_t handle) const;
  static constexpr int kMaxHandles = 15;

 private:
  bool injected(uint8_t function, Reply& reply);
  // A critical error during a call: the program's INT 24h handler answers Fail (the call
  // fails with `error`), or DOS's own handler aborts the program.
  Reply critical_error(uint16_t error);
  uint32_t vector(uint8_t number);  // segment << 16 | offset
  bool sharing_conflict(const std::string& key, uint8_t access, uint8_t share) const;
  Reply open_host(const char* path, uint8_t function, uint8_t mode, bool create);
  void log(uint8_t function, uint16_t handle, uint32_t value, bool failed);
  std::string absolute(const std::string& dos_path, char& letter, bool& bad_drive) const;

  std::vector<uint8_t> memory_;
  std::map<char, std::filesystem::path> drives_;
  std::map<char, std::string> directories_;
  uint8_t drive_ = 2;
  struct File {
    int fd;  // -1 for a character device
    uint32_t position;
    std::string key;  // the file's host path, for the sharing rules
    uint8_t access;
    uint8_t share;
    bool inherit;
    int process;
    bool device;
  };
  File* reachable(uint16_t handle);
  std::map<uint16_t, File> files_;
  uint16_t prefix_ = 0;
  uint16_t return_code_ = 0;
};

// Thrown by end_program: the program ended with this exit code.
struct ProgramEnded {
  uint8_t code;
};

// Thrown when DOS's own INT 23h or INT 24h handler aborts the program.
struct ProgramAborted {
  uint8_t interrupt;
};

// The machine that the host build of a real-mode program runs on.
Machine* current();
void set_current(Machine* machine);

}  // namespace dosmachine
