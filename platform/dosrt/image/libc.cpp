// The few C-library functions that the client, libstdc++ and the unwinder call, for the DOS
// image: memory and string functions, malloc over the runtime's heap, snprintf and friends
// (format.h), a minimal stdio for error output on DOS handle 2, and the hooks that the
// static glibc-flavoured libraries expect (no threads, no dynamic objects).
#include <stdarg.h>
#include <stddef.h>

#include "platform/dosrt/format.h"
#include "platform/dosrt/heap.h"
#include "platform/dosrt/rt.h"

namespace dosrt {
// dosrt_start gives this heap its first arena before the static constructors run, so they may
// allocate.
Heap& TheHeap();
}
namespace std {
[[noreturn]] void __throw_bad_alloc();
}
[[noreturn]] void ThrowBadAlloc() { std::__throw_bad_alloc(); }

using dosrt::u8;
using dosrt::u32;

namespace {

// DOS takes the data from a real-mode segment, so each piece is first copied to the transfer
// buffer and passed as DS:DX to INT 21h, function 40h. An error or a count of zero ends the output
// without a report, as the callers have nowhere else to write it.
void DosWrite(int handle, const void* data, size_t n) {
  const u8* p = static_cast<const u8*>(data);
  while (n > 0) {
    const u32 chunk = n > dosrt::kTransferSize ? dosrt::kTransferSize : static_cast<u32>(n);
    u8* t = dosrt::Transfer();
    for (u32 i = 0; i < chunk; ++i) t[i] = p[i];
    dosrt::RmRegs r{};
    r.eax = 0x4000;
    r.ebx = static_cast<u32>(handle);
    r.ecx = chunk;
    r.edx = dosrt::TransferOff();
    r.ds = dosrt::TransferSeg();
    dosrt::Int(0x21, r);
    if (dosrt::Carry(r) || r.eax == 0) return;
    p += chunk;
    n -= chunk;
  }
}

}  // namespace

extern "C" {

// ---- memory and strings ----------------------------------------------------------------------
// The string functions use the 386's string instructions: four bytes a step where they
// move or fill, one instruction for a whole search or comparison.
void* memcpy(void* to, const void* from, size_t n) {
  void* ret = to;
  size_t words = n >> 2, rest = n & 3;
  asm volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
               : "+D"(to), "+S"(from), "+c"(words) : "r"(rest) : "memory");
  return ret;
}
void* memmove(void* to, const void* from, size_t n) {
  auto* t = static_cast<u8*>(to);
  const auto* f = static_cast<const u8*>(from);
  if (t <= f || t >= f + n) return memcpy(to, from, n);
  void* ret = to;
  const u8* fe = f + n - 1;
  u8* te = t + n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(te), "+S"(fe), "+c"(n) : : "memory");
  return ret;
}
void* memset(void* to, int c, size_t n) {
  void* ret = to;
  const u32 b = static_cast<u8>(c);
  size_t words = n >> 2, rest = n & 3;
  asm volatile("rep stosl\n\tmovl %3, %%ecx\n\trep stosb"
               : "+D"(to), "+c"(words) : "a"(b * 0x01010101u), "r"(rest) : "memory");
  return ret;
}
int memcmp(const void* a, const void* b, size_t n) {
  if (n == 0) return 0;
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  asm volatile("repe cmpsb" : "+S"(x), "+D"(y), "+c"(n) : : "memory", "cc");
  // Both pointers stand one past the last pair compared.
  return x[-1] == y[-1] ? 0 : (x[-1] < y[-1] ? -1 : 1);
}
void* memchr(const void* s, int c, size_t n) {
  if (n == 0) return nullptr;
  const u8* p = static_cast<const u8*>(s);
  bool found;
  asm volatile("repne scasb" : "=@ccz"(found), "+D"(p), "+c"(n) : "a"(c) : "memory");
  return found ? const_cast<u8*>(p - 1) : nullptr;
}
size_t strlen(const char* s) {
  const char* p = s;
  size_t n = ~size_t{0};
  asm volatile("repne scasb" : "+D"(p), "+c"(n) : "a"(0) : "memory", "cc");
  return static_cast<size_t>(p - s) - 1;
}
int strcmp(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<u8>(*a) - static_cast<u8>(*b);
}
int strncmp(const char* a, const char* b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return static_cast<u8>(*a) - static_cast<u8>(*b);
    if (*a == 0) return 0;
  }
  return 0;
}
char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (*s == 0) return nullptr;
  }
}
char* strrchr(const char* s, int c) {
  const char* found = nullptr;
  for (;; ++s) {
    if (*s == static_cast<char>(c)) found = s;
    if (*s == 0) return const_cast<char*>(found);
  }
}
char* strcpy(char* to, const char* from) {
  char* r = to;
  while ((*to++ = *from++) != 0) {
  }
  return r;
}
char* strdup(const char* s);

// ---- character classes of the C locale ---------------------------------------------------------
int toupper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
// These functions compare ranges and use no table, so any int is accepted, EOF included. Values
// above 0x7F belong to no class and pass through the case conversions unchanged.
int tolower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
int isdigit(int c) { return c >= '0' && c <= '9'; }
int isupper(int c) { return c >= 'A' && c <= 'Z'; }
int islower(int c) { return c >= 'a' && c <= 'z'; }
int isalpha(int c) { return isupper(c) || islower(c); }
int isalnum(int c) { return isalpha(c) || isdigit(c); }
int isxdigit(int c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int isprint(int c) { return c >= 0x20 && c < 0x7F; }
int iscntrl(int c) { return (c >= 0 && c < 0x20) || c == 0x7F; }
int ispunct(int c) { return isprint(c) && c != ' ' && !isalnum(c); }

// ---- heap ------------------------------------------------------------------------------------
void* malloc(size_t n) { return dosrt::TheHeap().Alloc(n); }
void free(void* p) { dosrt::TheHeap().Free(p); }
void* realloc(void* p, size_t n) { return dosrt::TheHeap().Realloc(p, n); }
void* calloc(size_t c, size_t n) { return dosrt::TheHeap().Calloc(c, n); }
char* strdup(const char* s) {
  // The terminator is counted, so the memcpy brings it along. The copy comes from malloc and is
  // released with free.
  const size_t n = strlen(s) + 1;
  char* p = static_cast<char*>(malloc(n));
  if (p != nullptr) memcpy(p, s, n);
  return p;
}

// ---- formatting ------------------------------------------------------------------------------
int vsnprintf(char* b, size_t n, const char* f, va_list a) { return dosrt::FormatV(b, n, f, a); }
int snprintf(char* b, size_t n, const char* f, ...) {
  va_list a;
  va_start(a, f);
  const int r = dosrt::FormatV(b, n, f, a);
  va_end(a);
  return r;
}
int sprintf(char* b, const char* f, ...) {
  va_list a;
  va_start(a, f);
  // The largest int stands for no limit, so the caller must provide room for the whole text and
  // its zero.
  const int r = dosrt::FormatV(b, 0x7FFFFFFF, f, a);
  va_end(a);
  return r;
}

// ---- stdio: only error output, to DOS handle 2 -----------------------------------------------
struct FILE {
  // A stream is only its DOS handle. Nothing is buffered, so each call reaches DOS at once and
  // fflush has nothing to do.
  int handle;
};
static FILE g_stderr{2}, g_stdout{1};
FILE* stderr = &g_stderr;
FILE* stdout = &g_stdout;
int fputs(const char* s, FILE* f) {
  DosWrite(f->handle, s, strlen(s));
  return 0;
}
size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  DosWrite(f->handle, p, size * n);
  return n;
}
int fputc(int c, FILE* f) {
  const char ch = static_cast<char>(c);
  DosWrite(f->handle, &ch, 1);
  return c;
}
int putc(int c, FILE* f) { return fputc(c, f); }
int fflush(FILE*) { return 0; }
int vfprintf(FILE* f, const char* fmt, va_list a) {
  char buf[512];
  const int n = dosrt::FormatV(buf, sizeof buf, fmt, a);
  // FormatV returns the length the full text would have, which can exceed the buffer. A text of
  // 600 characters is written as its first 511, while 600 is still returned; a negative result
  // writes nothing.
  DosWrite(f->handle, buf, n < 0 ? 0 : (n >= static_cast<int>(sizeof buf) ? sizeof buf - 1 : static_cast<size_t>(n)));
  return n;
}
int fprintf(FILE* f, const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  const int r = vfprintf(f, fmt, a);
  va_end(a);
  return r;
}
int printf(const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  const int r = vfprintf(stdout, fmt, a);
  va_end(a);
  return r;
}
int puts(const char* s) {
  fputs(s, stdout);
  // DOS ends a line with CR LF. The other output functions pass their text unchanged, so their
  // callers write the CR themselves.
  DosWrite(1, "\r\n", 2);
  return 0;
}

[[noreturn]] void abort() {
  static const char kMsg[] = "\r\nNORVO stopped: an internal error (abort).\r\n";
  // The size less one leaves out the terminating zero.
  DosWrite(1, kMsg, sizeof kMsg - 1);
  dosrt::Exit(255);
}

double nearbyint(double x) {
  // Rounds by the mode set in the x87 control word; with the default, ties go to the even number,
  // so 2.5 gives 2.
  asm("frndint" : "+t"(x));
  return x;
}

// ---- hooks of the static libraries -----------------------------------------------------------
void* __dso_handle = nullptr;
char __libc_single_threaded = 1;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0;  // the run ends by Exit
}
int atexit(void (*)()) { return 0; }
char* gettext(const char* id) { return const_cast<char*>(id); }
char* dgettext(const char*, const char* id) { return const_cast<char*>(id); }
int pthread_mutex_lock(void*) { return 0; }
int pthread_mutex_unlock(void*) { return 0; }
int pthread_once(int* once, void (*init)()) {
  if (*once == 0) {
    *once = 1;
    init();
  }
  return 0;
}
long syscall(long, ...) { return -1; }
// The unwinder's look-up of the frame tables (as glibc's is laid out for the i386): the image
// is one object, and its .eh_frame_hdr (made by the linker) holds a sorted table of its
// frames, which the unwinder searches by halving. Registering the frames instead would have
// the unwinder sort them all at the first exception, with one emulated instruction of
// libgcc's (built for the i686) after another.
struct DlFindObject {
  unsigned long long flags;
  void* map_start;
  void* map_end;
  void* link_map;
  void* eh_frame;
  void* eh_dbase;
  unsigned eh_dbase_pad;
  unsigned long long reserved[7];
};
extern char __image_header[], __file_end[], __eh_frame_hdr_start[];
int _dl_find_object(void* pc, DlFindObject* result) {
  if (pc < static_cast<void*>(__image_header) || pc >= static_cast<void*>(__file_end)) return -1;
  *result = DlFindObject{};
  result->map_start = __image_header;
  result->map_end = __file_end;
  result->eh_frame = __eh_frame_hdr_start;
  return 0;
}
int* __errno_location() {
  static int e;
  return &e;
}

// One processor, and interrupts are served in real mode, which never touches the image's
// memory: plain loads and stores are atomic.
unsigned __atomic_fetch_add_4(volatile void* p, unsigned v, int) {
  auto* q = static_cast<volatile unsigned*>(p);
  const unsigned old = *q;
  *q = old + v;
  return old;
}
unsigned __atomic_fetch_sub_4(volatile void* p, unsigned v, int) {
  auto* q = static_cast<volatile unsigned*>(p);
  const unsigned old = *q;
  *q = old - v;
  return old;
}
unsigned __atomic_add_fetch_4(volatile void* p, unsigned v, int) { return __atomic_fetch_add_4(p, v, 0) + v; }
unsigned __atomic_sub_fetch_4(volatile void* p, unsigned v, int) { return __atomic_fetch_sub_4(p, v, 0) - v; }
unsigned __atomic_exchange_4(volatile void* p, unsigned v, int) {
  auto* q = static_cast<volatile unsigned*>(p);
  const unsigned old = *q;
  *q = v;
  return old;
}
// A mismatch stores the value found in *expected, so a caller's retry loop continues with fresh
// data. The weak form behaves like the strong one and fails only on a real difference.
bool __atomic_compare_exchange_4(volatile void* p, void* expected, unsigned desired, bool, int, int) {
  auto* q = static_cast<volatile unsigned*>(p);
  auto* e = static_cast<unsigned*>(expected);
  if (*q == *e) {
    *q = desired;
    return true;
  }
  *e = *q;
  return false;
}
unsigned __atomic_load_4(const volatile void* p, int) { return *static_cast<const volatile unsigned*>(p); }
void __atomic_store_4(volatile void* p, unsigned v, int) { *static_cast<volatile unsigned*>(p) = v; }

// ---- operator new and delete over the heap (libsupc++'s own are built for a newer processor)
}  // extern "C"

namespace std {
struct nothrow_t;
enum class align_val_t : size_t;
}  // namespace std
[[noreturn]] void ThrowBadAlloc();
void* operator new(size_t n) {
  // C++ requires a non-null pointer even for zero bytes, so one byte is requested.
  void* p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) ThrowBadAlloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
// The nothrow forms return null where the plain ones throw.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n == 0 ? 1 : n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
// The size is not needed, because the heap reads it from the block's header.
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

extern "C" {
// Exception bookkeeping for the one thread (in place of libsupc++'s thread-local one).
struct EhGlobals {
  void* caught;
  unsigned uncaught;
};
static EhGlobals g_eh_globals;
void* __cxa_get_globals() { return &g_eh_globals; }
void* __cxa_get_globals_fast() { return &g_eh_globals; }

}  // extern "C"

// An exception that nothing catches ends the run with a short report (instead of libstdc++'s
// verbose handler, which brings the demangler in).
namespace {
// Uses a fixed message and no allocation, so it also works when the exception was an exhausted
// heap.
[[noreturn]] void Terminate() {
  static const char kMsg[] = "\r\nNORVO stopped: an unexpected internal error.\r\n";
  DosWrite(1, kMsg, sizeof kMsg - 1);
  dosrt::Exit(255);
}
}  // namespace
namespace __cxxabiv1 {
// Initialized with a constant address, so the handler is in place before the first static
// constructor runs.
void (*__terminate_handler)() = Terminate;
}
