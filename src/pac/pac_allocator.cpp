#include "pac/pac_allocator.h"

#include <malloc.h>
#include <quickjs.h>

#include <cstdlib>

namespace corvane::pac {
namespace {

PacRunState& state_of(void* opaque) { return *static_cast<PacRunState*>(opaque); }

void* run_calloc(void* opaque, std::size_t count, std::size_t size) {
  // The engine never asks for more than its size type holds; a product that overflows is
  // calloc's to refuse.
  if (!state_of(opaque).may_allocate(count * size)) return nullptr;
  return std::calloc(count, size);
}

void* run_malloc(void* opaque, std::size_t size) {
  if (!state_of(opaque).may_allocate(size)) return nullptr;
  return std::malloc(size);
}

void run_free(void* /*opaque*/, void* ptr) { std::free(ptr); }

void* run_realloc(void* opaque, void* ptr, std::size_t size) {
  // Shrinking (and freeing, at size 0) stays possible after the deadline.
  const bool grows = ptr == nullptr || size > malloc_usable_size(ptr);
  if (grows && !state_of(opaque).may_allocate(size)) return nullptr;
  return std::realloc(ptr, size);
}

std::size_t run_usable_size(const void* ptr) { return malloc_usable_size(const_cast<void*>(ptr)); }

constexpr JSMallocFunctions kFunctions{run_calloc, run_malloc, run_free, run_realloc, run_usable_size};

}  // namespace

const JSMallocFunctions& PacRunState::malloc_functions() { return kFunctions; }

void PacRunState::start(std::optional<Deadline> deadline) {
  deadline_ = deadline;
  refusing_ = deadline.has_value();
  refused_ = false;
}

void PacRunState::finish() {
  deadline_.reset();
  refusing_ = false;
}

bool PacRunState::stop_now() {
  if (!deadline_ || std::chrono::steady_clock::now() < *deadline_) return false;
  refusing_ = false;
  return true;
}

bool PacRunState::may_allocate(std::size_t size) {
  if (!refusing_) return true;
  if (size < kLargeAllocation && ++small_allocations_ % kSmallAllocationsPerLook != 0) return true;
  if (std::chrono::steady_clock::now() < *deadline_) return true;
  refused_ = true;
  return false;
}

}  // namespace corvane::pac
