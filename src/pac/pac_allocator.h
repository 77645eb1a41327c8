// The memory functions of a PAC runtime, and the state of the one evaluation running in it.
//
// Every block handed out stays on a list of the state's, so that a runtime stopped half-way
// (see pac_stop.h), which can no longer be freed through the engine, is given back whole,
// and so is anything the engine itself forgets to free.
//
// A runtime is made before its job, and so before its deadline, is known; the deadline is
// set when the evaluation starts, and read by the engine's interrupt handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "pac/deadline.h"

struct JSMallocFunctions;

namespace corvane::pac {

class PacRunState {
 public:
  PacRunState() = default;
  PacRunState(const PacRunState&) = delete;
  PacRunState& operator=(const PacRunState&) = delete;
  // Frees whatever is still allocated.
  ~PacRunState() { free_all(); }

  // The memory functions to make a runtime with; their opaque pointer is this state,
  // which must outlive the runtime.
  static const JSMallocFunctions& malloc_functions();

  // Starts an evaluation with `deadline` (none: it runs until it ends).
  void start(std::optional<Deadline> deadline) { deadline_ = deadline; }
  // Ends it.
  void finish() { deadline_.reset(); }

  // Whether the evaluation's deadline has come.
  bool stop_now() const { return deadline_ && std::chrono::steady_clock::now() >= *deadline_; }

  // Frees every block still handed out. Nothing may use the runtime afterwards.
  void free_all();
  // How many blocks are handed out.
  std::size_t blocks() const { return block_count_; }

  // The header in front of each block, which keeps the block on the state's list.
  struct alignas(alignof(std::max_align_t)) Block {
    Block* prev;
    Block* next;
  };
  void link(Block* block);
  void unlink(Block* block);

 private:
  std::optional<Deadline> deadline_;
  Block* blocks_ = nullptr;
  std::size_t block_count_ = 0;
};

}  // namespace corvane::pac
