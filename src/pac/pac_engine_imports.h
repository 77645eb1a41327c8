// The engine's calls to the C library's memory functions, made stoppable.
//
// A script can keep the engine inside memset, memcpy, memmove, memchr or memcmp for most of
// its time (a loop that fills, copies or searches a typed array of tens of megabytes each
// step), where a stop from outside cannot be taken (see pac_stop.h), while the engine looks
// at its interrupt handler only every few thousand steps. The engine library calls these
// functions through its import slots (the GOT entries that its PLT stubs jump through, and
// the GOT entries of the addresses it takes), which the run-time linker filled in when it
// loaded the library. Those slots are rewritten to point at versions of ours that do the
// same work in pieces and, between two pieces, take a stop that is due.
#pragma once

#include <link.h>

#include <cstddef>
#include <cstdint>

namespace corvane::pac {

// The largest piece of memory one call of the C library's function works on.
inline constexpr std::size_t kMemoryPiece = std::size_t{256} * 1024;

// Where the run-time linker loaded a shared object: its load bias and its program headers
// (which lie in the object's own mapping), as copied out of dl_iterate_phdr.
struct LoadedObject {
  std::uintptr_t base = 0;
  const ElfW(Phdr)* segments = nullptr;
  std::size_t segment_count = 0;
};

// Points the import slots of `engine` (the engine library) for the memory functions at the
// piecewise functions. Returns how many slots now point there. Call once, before the engine
// runs scripts that may be stopped, and never from inside dl_iterate_phdr: it asks the
// run-time linker for the C library's functions (dlsym), which takes the linker's lock
// that the walk over the loaded objects may be waiting for.
std::size_t divert_engine_memory_calls(const LoadedObject& engine);

// Whether a stop has been taken between two pieces on this thread since the last call.
bool take_stopped_between_pieces();

// The piecewise functions, which the engine calls once diverted: they do what the C
// library's functions of the same names do.
void* piecewise_memcpy(void* dest, const void* src, std::size_t n);
void* piecewise_memmove(void* dest, const void* src, std::size_t n);
void* piecewise_memset(void* dest, int c, std::size_t n);
void* piecewise_memchr(const void* s, int c, std::size_t n);
int piecewise_memcmp(const void* a, const void* b, std::size_t n);

}  // namespace corvane::pac
