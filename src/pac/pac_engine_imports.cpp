#include "pac/pac_engine_imports.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "pac/pac_stop.h"

extern "C" void* __memcpy_chk(void* dest, const void* src, std::size_t len, std::size_t destlen);

namespace corvane::pac {
namespace {

using Copy = void* (*)(void*, const void*, std::size_t);
using Fill = void* (*)(void*, int, std::size_t);
using Find = void* (*)(const void*, int, std::size_t);
using Compare = int (*)(const void*, const void*, std::size_t);
using CheckedCopy = void* (*)(void*, const void*, std::size_t, std::size_t);

// The C library's functions (or whatever the process resolves them to, such as a sanitizer's
// wrappers), which the pieces are handed to.
std::atomic<Copy> g_memcpy{&std::memcpy};
std::atomic<Copy> g_memmove{&std::memmove};
std::atomic<Fill> g_memset{&std::memset};
std::atomic<Find> g_memchr{[](const void* s, int c, std::size_t n) { return const_cast<void*>(std::memchr(s, c, n)); }};
std::atomic<Compare> g_memcmp{&std::memcmp};
std::atomic<CheckedCopy> g_memcpy_chk{&__memcpy_chk};

// Set while a piece offers to take a due stop. A stop taken there leaves it set: the jump
// back to where the run began skips the line that clears it.
__attribute__((tls_model("initial-exec"))) thread_local volatile bool t_stopped_between_pieces = false;

// Calls `work(at, length)` on consecutive pieces of [0, n), taking a due stop after each
// one; ends early when `work` returns true.
template <class Work>
void in_pieces(std::size_t n, Work&& work) {
  for (std::size_t at = 0; at < n;) {
    const std::size_t k = std::min(n - at, kMemoryPiece);
    if (work(at, k)) return;
    at += k;
    const bool before = t_stopped_between_pieces;
    t_stopped_between_pieces = true;
    stop_here_if_due();
    t_stopped_between_pieces = before;
  }
}

void* piecewise_memcpy_chk(void* dest, const void* src, std::size_t n, std::size_t dest_size);

// The imports replaced: the name, where the original is kept, and our function.
struct Diverted {
  std::string_view name;
  void (*keep)(void* original);
  void* replacement;
};

const Diverted kDiverted[] = {
    {"memcpy", [](void* f) { g_memcpy.store(reinterpret_cast<Copy>(f)); }, reinterpret_cast<void*>(&piecewise_memcpy)},
    {"memmove", [](void* f) { g_memmove.store(reinterpret_cast<Copy>(f)); },
     reinterpret_cast<void*>(&piecewise_memmove)},
    {"memset", [](void* f) { g_memset.store(reinterpret_cast<Fill>(f)); }, reinterpret_cast<void*>(&piecewise_memset)},
    {"memchr", [](void* f) { g_memchr.store(reinterpret_cast<Find>(f)); }, reinterpret_cast<void*>(&piecewise_memchr)},
    {"memcmp", [](void* f) { g_memcmp.store(reinterpret_cast<Compare>(f)); },
     reinterpret_cast<void*>(&piecewise_memcmp)},
    {"__memcpy_chk", [](void* f) { g_memcpy_chk.store(reinterpret_cast<CheckedCopy>(f)); },
     reinterpret_cast<void*>(&piecewise_memcpy_chk)},
};

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_X86_64_GLOB_DAT;
#elif defined(__i386__)
constexpr unsigned kJumpSlot = R_386_JMP_SLOT;
constexpr unsigned kGlobalData = R_386_GLOB_DAT;
#elif defined(__arm__)
constexpr unsigned kJumpSlot = R_ARM_JUMP_SLOT;
constexpr unsigned kGlobalData = R_ARM_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_AARCH64_GLOB_DAT;
#else
constexpr unsigned kJumpSlot = ~0U;
constexpr unsigned kGlobalData = ~0U;
#endif

// A relocation's symbol and type.
#if __ELF_NATIVE_CLASS == 64
std::size_t symbol_of(std::uint64_t info) { return ELF64_R_SYM(info); }
unsigned type_of(std::uint64_t info) { return static_cast<unsigned>(ELF64_R_TYPE(info)); }
#else
std::size_t symbol_of(std::uint64_t info) { return ELF32_R_SYM(static_cast<std::uint32_t>(info)); }
unsigned type_of(std::uint64_t info) { return ELF32_R_TYPE(static_cast<std::uint32_t>(info)); }
#endif

// What the object's dynamic section says about its imports.
struct Imports {
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  // The relocations of the procedure linkage table and the others, each either with
  // addends (Rela) or without (Rel).
  std::uintptr_t plt = 0;
  std::size_t plt_size = 0;
  bool plt_with_addend = false;
  std::uintptr_t rela = 0;
  std::size_t rela_size = 0;
  std::uintptr_t rel = 0;
  std::size_t rel_size = 0;
};

// The run-time linker has made most dynamic-section pointers absolute; where it has not,
// they are relative to the object's base.
std::uintptr_t absolute(std::uintptr_t base, ElfW(Addr) pointer) { return pointer < base ? base + pointer : pointer; }

Imports read_imports(std::uintptr_t base, const ElfW(Dyn)* dynamic) {
  Imports imports;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        imports.symbols = reinterpret_cast<const ElfW(Sym)*>(absolute(base, d->d_un.d_ptr));
        break;
      case DT_STRTAB:
        imports.names = reinterpret_cast<const char*>(absolute(base, d->d_un.d_ptr));
        break;
      case DT_JMPREL:
        imports.plt = absolute(base, d->d_un.d_ptr);
        break;
      case DT_PLTRELSZ:
        imports.plt_size = d->d_un.d_val;
        break;
      case DT_PLTREL:
        imports.plt_with_addend = d->d_un.d_val == DT_RELA;
        break;
      case DT_RELA:
        imports.rela = absolute(base, d->d_un.d_ptr);
        break;
      case DT_RELASZ:
        imports.rela_size = d->d_un.d_val;
        break;
      case DT_REL:
        imports.rel = absolute(base, d->d_un.d_ptr);
        break;
      case DT_RELSZ:
        imports.rel_size = d->d_un.d_val;
        break;
      default:
        break;
    }
  }
  return imports;
}

// The import slot's replacement, or null when the relocation is not one of ours.
const Diverted* diverted_for(const Imports& imports, std::uint64_t info) {
  const unsigned type = type_of(info);
  if (type != kJumpSlot && type != kGlobalData) return nullptr;
  const ElfW(Sym)& symbol = imports.symbols[symbol_of(info)];
  if (symbol.st_shndx != SHN_UNDEF) return nullptr;  // the object's own function
  const std::string_view name(imports.names + symbol.st_name);
  const auto it = std::ranges::find(kDiverted, name, &Diverted::name);
  return it == std::end(kDiverted) ? nullptr : &*it;
}

template <typename Relocation>
void for_each_relocation(std::uintptr_t table, std::size_t size, auto&& visit) {
  if (table == 0) return;
  const auto* r = reinterpret_cast<const Relocation*>(table);
  for (std::size_t i = 0; i < size / sizeof(Relocation); ++i) visit(r[i].r_offset, r[i].r_info);
}

}  // namespace

void* piecewise_memcpy(void* dest, const void* src, std::size_t n) {
  const Copy copy = g_memcpy.load(std::memory_order_relaxed);
  if (n <= kMemoryPiece) return copy(dest, src, n);
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  in_pieces(n, [&](std::size_t at, std::size_t k) {
    copy(d + at, s + at, k);
    return false;
  });
  return dest;
}

namespace {

// A copy the compiler checked against the destination's size: one that does not fit is
// left to the C library, which reports it.
void* piecewise_memcpy_chk(void* dest, const void* src, std::size_t n, std::size_t dest_size) {
  if (n > dest_size) return g_memcpy_chk.load(std::memory_order_relaxed)(dest, src, n, dest_size);
  return piecewise_memcpy(dest, src, n);
}

}  // namespace

// Front to back when the destination lies below the source, back to front otherwise, so
// that no piece overwrites source bytes that a later piece still has to read.
void* piecewise_memmove(void* dest, const void* src, std::size_t n) {
  const Copy move = g_memmove.load(std::memory_order_relaxed);
  if (n <= kMemoryPiece) return move(dest, src, n);
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  const bool forwards = std::less_equal<>()(d, s);
  in_pieces(n, [&](std::size_t at, std::size_t k) {
    const std::size_t from = forwards ? at : n - at - k;
    move(d + from, s + from, k);
    return false;
  });
  return dest;
}

void* piecewise_memchr(const void* s, int c, std::size_t n) {
  const Find find = g_memchr.load(std::memory_order_relaxed);
  if (n <= kMemoryPiece) return find(s, c, n);
  const auto* p = static_cast<const unsigned char*>(s);
  void* found = nullptr;
  in_pieces(n, [&](std::size_t at, std::size_t k) { return (found = find(p + at, c, k)) != nullptr; });
  return found;
}

int piecewise_memcmp(const void* a, const void* b, std::size_t n) {
  const Compare compare = g_memcmp.load(std::memory_order_relaxed);
  if (n <= kMemoryPiece) return compare(a, b, n);
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  int order = 0;
  in_pieces(n, [&](std::size_t at, std::size_t k) { return (order = compare(x + at, y + at, k)) != 0; });
  return order;
}

void* piecewise_memset(void* dest, int c, std::size_t n) {
  const Fill fill = g_memset.load(std::memory_order_relaxed);
  if (n <= kMemoryPiece) return fill(dest, c, n);
  auto* d = static_cast<unsigned char*>(dest);
  in_pieces(n, [&](std::size_t at, std::size_t k) {
    fill(d + at, c, k);
    return false;
  });
  return dest;
}

bool take_stopped_between_pieces() {
  const bool stopped = t_stopped_between_pieces;
  t_stopped_between_pieces = false;
  return stopped;
}

std::size_t divert_engine_memory_calls(const LoadedObject& engine) {
  const std::uintptr_t base = engine.base;
  const ElfW(Dyn)* dynamic = nullptr;
  const ElfW(Phdr)* relro = nullptr;
  for (std::size_t i = 0; i < engine.segment_count; ++i) {
    const ElfW(Phdr)& segment = engine.segments[i];
    if (segment.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + segment.p_vaddr);
    if (segment.p_type == PT_GNU_RELRO) relro = &segment;
  }
  if (dynamic == nullptr) return 0;
  const Imports imports = read_imports(base, dynamic);
  if (imports.symbols == nullptr || imports.names == nullptr) return 0;

  // The originals, as the process resolves them (a sanitizer's wrappers, where one is there).
  for (const Diverted& d : kDiverted) {
    if (void* original = dlsym(RTLD_DEFAULT, std::string(d.name).c_str())) d.keep(original);
  }

  // The pages the run-time linker made read-only after relocation (RELRO: the whole pages of
  // that segment; a last partial one shares its page with writable data and stays writable)
  // are opened for the writes to the GOT slots, and closed again.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t open_begin = 0;
  std::uintptr_t open_end = 0;
  if (relro != nullptr) {
    open_begin = (base + relro->p_vaddr) & ~(page - 1);
    open_end = (base + relro->p_vaddr + relro->p_memsz) & ~(page - 1);
  }
  const bool reopen = open_end > open_begin;
  if (reopen && mprotect(reinterpret_cast<void*>(open_begin), open_end - open_begin, PROT_READ | PROT_WRITE) != 0) {
    return 0;
  }
  std::size_t replaced = 0;
  const auto visit = [&](ElfW(Addr) offset, std::uint64_t info) {
    const Diverted* d = diverted_for(imports, info);
    if (d == nullptr) return;
    auto* slot = reinterpret_cast<void**>(base + offset);
    __atomic_store_n(slot, d->replacement, __ATOMIC_RELEASE);
    ++replaced;
  };
  if (imports.plt_with_addend) {
    for_each_relocation<ElfW(Rela)>(imports.plt, imports.plt_size, visit);
  } else {
    for_each_relocation<ElfW(Rel)>(imports.plt, imports.plt_size, visit);
  }
  for_each_relocation<ElfW(Rela)>(imports.rela, imports.rela_size, visit);
  for_each_relocation<ElfW(Rel)>(imports.rel, imports.rel_size, visit);
  if (reopen) mprotect(reinterpret_cast<void*>(open_begin), open_end - open_begin, PROT_READ);
  return replaced;
}

}  // namespace corvane::pac
