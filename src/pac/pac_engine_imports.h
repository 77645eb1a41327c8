// The engine's calls to the C library's memory functions, made stoppable.
//
// A script can keep the engine inside memset, memcpy, memmove, memchr or memcmp for most of
// its time (a loop that fills, copies or searches a typed array of tens of megabytes each
// step), where a stop from outside cannot be taken (see pac_stop.h), while the engine looks
// at its interrupt handler only every few thousand steps. The engine library's imports of
// these functions are therefore pointed at versions of ours that do the same work in
// pieces and, between two pieces, take a stop that is due.
#pragma once

#include <link.h>

#include <cstddef>
#include <string_view>

namespace corvane::pac {

// The largest piece of memory one call of the C library's function works on.
inline constexpr std::size_t kMemoryPiece = std::size_t{256} * 1024;

// Points the imports of the object described by `engine` (the engine library) at the
// piecewise functions. Returns how many import slots now point there. Call once, before
// the engine runs scripts that may be stopped.
std::size_t divert_engine_memory_calls(const dl_phdr_info& engine);

// Whether the engine's calls to the C library's function `name` go to the piecewise one.
bool engine_calls_diverted(std::string_view name);

// The piecewise functions, which the engine calls once diverted: they do what the C
// library's functions of the same names do.
void* piecewise_memcpy(void* dest, const void* src, std::size_t n);
void* piecewise_memmove(void* dest, const void* src, std::size_t n);
void* piecewise_memset(void* dest, int c, std::size_t n);
void* piecewise_memchr(const void* s, int c, std::size_t n);
int piecewise_memcmp(const void* a, const void* b, std::size_t n);

}  // namespace corvane::pac
