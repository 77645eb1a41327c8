#include "pac/pac_allocator.h"

#include <malloc.h>
#include <quickjs.h>

#include <cstdint>
#include <cstdlib>

#include "pac/pac_stop.h"

namespace corvane::pac {
namespace {

PacRunState& state_of(void* opaque) { return *static_cast<PacRunState*>(opaque); }

using Block = PacRunState::Block;
constexpr std::size_t kHeader = sizeof(Block);

void* payload(Block* block) { return block + 1; }
Block* block_of(const void* ptr) { return const_cast<Block*>(static_cast<const Block*>(ptr) - 1); }

// The size with the header, or 0 when that does not fit in a size_t.
std::size_t with_header(std::size_t size) { return size > SIZE_MAX - kHeader ? 0 : size + kHeader; }

void* handed_out(void* opaque, void* raw) {
  if (raw == nullptr) return nullptr;
  auto* block = static_cast<Block*>(raw);
  state_of(opaque).link(block);
  return payload(block);
}

// Each of the functions below may be where a stop that is due is taken: a loop that
// allocates large blocks spends most of its time in the C library (copying a block it
// grows), where the stop cannot be taken, and comes back here at every step. It is taken
// before the state's list is touched.

void* run_calloc(void* opaque, std::size_t count, std::size_t size) {
  stop_here_if_due();
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const std::size_t total = with_header(count * size);
  if (total == 0) return nullptr;
  return handed_out(opaque, std::calloc(1, total));
}

void* run_malloc(void* opaque, std::size_t size) {
  stop_here_if_due();
  const std::size_t total = with_header(size);
  if (total == 0) return nullptr;
  return handed_out(opaque, std::malloc(total));
}

void run_free(void* opaque, void* ptr) {
  if (ptr == nullptr) return;
  stop_here_if_due();
  Block* block = block_of(ptr);
  state_of(opaque).unlink(block);
  std::free(block);
}

std::size_t run_usable_size(const void* ptr) {
  if (ptr == nullptr) return 0;
  return malloc_usable_size(block_of(ptr)) - kHeader;
}

void* run_realloc(void* opaque, void* ptr, std::size_t size) {
  stop_here_if_due();
  if (ptr == nullptr) return run_malloc(opaque, size);
  if (size == 0) {
    run_free(opaque, ptr);
    return nullptr;
  }
  const std::size_t total = with_header(size);
  if (total == 0) return nullptr;
  PacRunState& state = state_of(opaque);
  Block* block = block_of(ptr);
  state.unlink(block);
  void* moved = std::realloc(block, total);
  if (moved == nullptr) {
    state.link(block);  // the old block is still there, and still the engine's
    return nullptr;
  }
  return handed_out(opaque, moved);
}

constexpr JSMallocFunctions kFunctions{run_calloc, run_malloc, run_free, run_realloc, run_usable_size};

}  // namespace

const JSMallocFunctions& PacRunState::malloc_functions() { return kFunctions; }

void PacRunState::link(Block* block) {
  block->prev = nullptr;
  block->next = blocks_;
  if (blocks_ != nullptr) blocks_->prev = block;
  blocks_ = block;
  ++block_count_;
}

void PacRunState::unlink(Block* block) {
  if (block->prev != nullptr) {
    block->prev->next = block->next;
  } else {
    blocks_ = block->next;
  }
  if (block->next != nullptr) block->next->prev = block->prev;
  --block_count_;
}

void PacRunState::free_all() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
  block_count_ = 0;
}

}  // namespace corvane::pac
