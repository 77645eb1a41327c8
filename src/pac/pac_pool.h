// The process-wide pool of "corvane-pac" worker threads that run PAC evaluations off the
// caller's thread, under a time budget and a limit on how many run at once.
//
// A caller takes a slot (waiting for one within its budget), hands the job to an idle
// worker or starts a new one, and waits for the answer until the same deadline. Workers
// are detached: nothing joins them. Each leaves on its own after its idle timeout without
// work; until then it waits on its job channel, holding the pool.
//
// Every evaluation runs in a runtime made for it alone. A worker makes the runtime of its
// next job after answering the last one, and only then counts as ready; a caller hands
// its job to the most recently idle ready worker, so that a caller routing URL after URL
// does not wait for a runtime to be freed and made. With none ready it starts a worker
// while fewer than `limit` live, else it takes the idle worker that has been preparing
// longest.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "pac/pac_engine.h"
#include "pac/pac_policy.h"
#include "pac/wait_check.h"
#include "route_step.h"
#include "util/channel.h"

namespace corvane::pac {

using PacResult = std::expected<std::vector<RouteStep>, Error>;

inline constexpr std::chrono::seconds kPacIdleTimeout{30};
inline constexpr std::size_t kMinPacSlots = 4;

// The number of evaluation slots for a process with `processors` processors available:
// that number when it is known and larger than kMinPacSlots, else kMinPacSlots.
std::size_t pac_slot_limit(std::optional<std::size_t> processors);

// The processors this process may run on (its affinity mask), when that can be read.
std::optional<std::size_t> available_processors();

// One evaluation, with owned copies of everything it reads.
struct PacRequest {
  std::chrono::nanoseconds timeout{};
  PacPolicy policy;
  std::string script;
  std::string url;
  std::string host;
};

class PacPool;

// One slot of the pool's gate. Releasing it (or dropping it unreleased) lowers the count
// of slots in use and wakes one waiting caller.
class SlotGuard {
 public:
  explicit SlotGuard(std::shared_ptr<PacPool> pool) : pool_(std::move(pool)) {}
  SlotGuard(SlotGuard&&) noexcept = default;
  SlotGuard& operator=(SlotGuard&& other) noexcept;
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() { release(); }

  void release();

 private:
  std::shared_ptr<PacPool> pool_;
};

// What a worker is handed: the request, the caller's deadline, where the answer goes and
// the slot the caller took.
struct PacJob {
  PacRequest request;
  Deadline deadline;
  util::Sender<PacResult> reply;
  SlotGuard slot;

  // Runs the script until the deadline in `runtime`, made here when there is none, and
  // leaves the spent runtime there for the caller to drop. An error that comes at or
  // after the deadline is reported as PacTimeout; a success stands.
  PacResult run(std::optional<PacRuntime>& runtime);
};

// An idle worker, waiting for a job on its channel.
struct IdleWorker {
  util::Sender<PacJob> jobs;
  std::uint64_t id = 0;
  pid_t pid = 0;       // the process it became idle in
  bool ready = false;  // it has made the runtime of its next job and waits for one
};

// An idle worker as the pool lists it, for those who watch it work (tests, benchmarks).
struct IdleWorkerView {
  std::uint64_t id = 0;
  bool ready = false;
  friend bool operator==(const IdleWorkerView&, const IdleWorkerView&) = default;
};

class PacPool {
 public:
  // The process-wide pool: made on first use (thread-safe), never destroyed.
  static const std::shared_ptr<PacPool>& create();

  // A pool of its own with the given limit and idle timeout; the process uses only the
  // one create() answers.
  PacPool(std::size_t limit, std::chrono::nanoseconds idle_timeout);
  PacPool(const PacPool&) = delete;
  PacPool& operator=(const PacPool&) = delete;
  ~PacPool();

  std::size_t limit() const { return limit_; }
  std::chrono::nanoseconds idle_timeout() const { return idle_timeout_; }

  // What the pool holds at this moment in this process: the slots in use, the idle
  // workers in the order they became idle, and the workers alive (idle or not).
  std::size_t slots_in_use();
  std::vector<IdleWorkerView> idle_workers();
  std::size_t live_workers();

 private:
  friend class SlotGuard;
  friend std::optional<PacResult> evaluate_pac_in_pool(PacRequest request, std::chrono::nanoseconds timeout,
                                                       const std::shared_ptr<PacPool>& pool, const WaitCheck& check);
  friend void pac_worker_loop(util::Receiver<PacJob>& jobs, const util::Sender<PacJob>& own_sender,
                              std::uint64_t worker_id, const std::shared_ptr<PacPool>& pool);
  friend void pac_thread_main(util::Receiver<PacJob> jobs, util::Sender<PacJob> own_sender, std::uint64_t worker_id,
                              std::shared_ptr<PacPool> pool);

  // What the pool keeps for one process: made with the pool, and made afresh in a child
  // after fork (see state()).
  struct State;

  // This process's state. A child after fork gets a new one on first use: the parent's
  // was shared with threads the child does not have, which may have held its locks at
  // the moment of the fork, counted slots that nobody will give back and listed workers
  // that are not there. The parent's state is left untouched (never locked, never freed).
  State& state();

  enum class SlotWait : std::uint8_t { Taken, TimedOut, Abandoned };
  // Takes a slot, waiting until `deadline` for one: TimedOut when none came free, Abandoned
  // when `check` gave the wait up first.
  SlotWait acquire_slot(Deadline deadline, const WaitCheck& check);
  void release_slot();
  // The worker to hand a job to: the most recently idle ready one; with none ready,
  // nothing while fewer than `limit` workers live (the caller starts one, already
  // counted), else the idle one that has been preparing longest; nothing (start one,
  // counted) when no worker is idle at all.
  std::optional<IdleWorker> take_idle_worker();
  // A worker the caller counted could not be started.
  void spawn_failed();
  void add_idle_worker(IdleWorker worker);
  // The idle worker has made its next runtime; nothing when a caller has taken it since.
  void mark_ready(std::uint64_t worker_id);
  // Removes this worker's entry; false when a caller has already taken it.
  bool remove_idle_worker(std::uint64_t worker_id);
  // The worker's thread ends: its entry, if still listed, goes, and it is no longer counted.
  void worker_ended(std::uint64_t worker_id);

  const std::size_t limit_;
  const std::chrono::nanoseconds idle_timeout_;
  std::atomic<State*> state_;
};

// Hands the request to a worker of `pool` and waits for its answer, all within `timeout`
// from now. Fails with PacTimeout (zero timeout, or no answer in time), PacSaturated (no
// slot came free in time), Io (the worker thread could not be started) or PacEvaluation
// (the job was dropped without an answer); otherwise the engine's answer.
PacResult evaluate_pac_in_pool(PacRequest request, std::chrono::nanoseconds timeout,
                               const std::shared_ptr<PacPool>& pool);

// The same, asking `check` now and then while it waits for a slot or for the answer (see
// WaitCheck): nothing when the check gave the wait up. The time-out and its failures are
// those above; a check that never gives up changes no answer.
std::optional<PacResult> evaluate_pac_in_pool(PacRequest request, std::chrono::nanoseconds timeout,
                                              const std::shared_ptr<PacPool>& pool, const WaitCheck& check);

// The body of a "corvane-pac" thread.
void pac_worker_loop(util::Receiver<PacJob>& jobs, const util::Sender<PacJob>& own_sender, std::uint64_t worker_id,
                     const std::shared_ptr<PacPool>& pool);
void pac_thread_main(util::Receiver<PacJob> jobs, util::Sender<PacJob> own_sender, std::uint64_t worker_id,
                     std::shared_ptr<PacPool> pool);

}  // namespace corvane::pac
