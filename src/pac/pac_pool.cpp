#include "pac/pac_pool.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "util/sanitize.h"
#include "util/thread_name.h"

namespace corvane::pac {

namespace {

// Numbers the workers of the process, whatever pool they serve.
std::atomic<std::uint64_t> next_worker_id{0};

Deadline deadline_after(std::chrono::nanoseconds timeout) {
  const Deadline now = std::chrono::steady_clock::now();
  const auto left = Deadline::max() - now;
  if (timeout >= left) return Deadline::max();
  return now + std::chrono::duration_cast<Deadline::duration>(timeout);
}

}  // namespace

std::size_t pac_slot_limit(std::optional<std::size_t> processors) {
  return processors && *processors > kMinPacSlots ? *processors : kMinPacSlots;
}

std::optional<std::size_t> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  if (const unsigned count = std::thread::hardware_concurrency(); count > 0) return count;
  return std::nullopt;
}

// ---- slots ------------------------------------------------------------------------

SlotGuard& SlotGuard::operator=(SlotGuard&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
  }
  return *this;
}

void SlotGuard::release() {
  if (!pool_) return;
  pool_->release_slot();
  pool_.reset();
}

bool PacPool::acquire_slot(Deadline deadline) {
  const pid_t pid = getpid();
  std::unique_lock lock(gate_);
  // Slots counted in a parent process belong to threads that the child does not have;
  // they would never be given back here.
  if (gate_pid_ != pid) {
    gate_pid_ = pid;
    in_use_ = 0;
  }
  // A slot found free is taken, even when the wait that found it ended at the deadline.
  while (in_use_ >= limit_) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    slot_freed_.wait_until(lock, deadline);
  }
  ++in_use_;
  return true;
}

void PacPool::release_slot() {
  {
    const std::lock_guard lock(gate_);
    if (in_use_ > 0) --in_use_;
  }
  slot_freed_.notify_one();
}

// ---- idle workers -----------------------------------------------------------------

std::optional<IdleWorker> PacPool::take_idle_worker() {
  const pid_t pid = getpid();
  for (;;) {
    std::optional<IdleWorker> worker;
    {
      const std::lock_guard lock(idle_mutex_);
      if (idle_.empty()) return std::nullopt;
      worker.emplace(std::move(idle_.back()));
      idle_.pop_back();
    }
    if (worker->pid == pid) return worker;
    // Inherited through fork: that thread does not exist in this process. The entry is
    // dropped here, outside the lock.
  }
}

void PacPool::add_idle_worker(IdleWorker worker) {
  const std::lock_guard lock(idle_mutex_);
  idle_.push_back(std::move(worker));
}

bool PacPool::remove_idle_worker(std::uint64_t worker_id) {
  std::optional<IdleWorker> removed;  // dropped after the lock is released
  {
    const std::lock_guard lock(idle_mutex_);
    for (std::size_t i = 0; i < idle_.size(); ++i) {
      if (idle_[i].id != worker_id) continue;
      removed.emplace(std::move(idle_[i]));
      if (i + 1 != idle_.size()) idle_[i] = std::move(idle_.back());
      idle_.pop_back();
      break;
    }
  }
  return removed.has_value();
}

const std::shared_ptr<PacPool>& PacPool::create() {
  // Never destroyed: detached workers may still use it while the process exits.
  static const auto* const pool =
      new std::shared_ptr<PacPool>(std::make_shared<PacPool>(pac_slot_limit(available_processors()), kPacIdleTimeout));
  return *pool;
}

// ---- jobs and workers ---------------------------------------------------------------

PacResult PacJob::run(std::optional<PacRuntime>& runtime) {
  PacResult result = [&]() -> PacResult {
    if (!runtime) {
      auto made = PacRuntime::create();
      if (!made) return std::unexpected(std::move(made.error()));
      runtime.emplace(std::move(*made));
    }
    return run_pac_script_in(*runtime, request.script, request.url, request.host, request.policy, deadline);
  }();
  // The script was stopped at the deadline, or failed at a moment the caller had already
  // stopped waiting: to the caller it ran out of time.
  if (!result && deadline_passed(deadline)) return std::unexpected(errors::PacTimeout{request.timeout});
  return result;
}

void pac_worker_loop(util::Receiver<PacJob>& jobs, const util::Sender<PacJob>& own_sender, std::uint64_t worker_id,
                     const std::shared_ptr<PacPool>& pool) {
  auto received = jobs.recv();
  if (!received) return;
  std::optional<PacJob> job(std::move(*received));
  // The runtime of the next job, made while there is nothing else to do (the first job
  // of a worker makes its own); after a job, the spent one until it is dropped.
  std::optional<PacRuntime> runtime;
  for (;;) {
    std::optional<PacResult> result;
    try {
      result.emplace(job->run(runtime));
    } catch (const std::exception&) {
      // Out of memory outside the script's own limit: the job goes without an answer,
      // which its caller reports.
    }
    // Idle first, then the slot, then the answer: a caller woken by the freed slot can
    // already use this worker, and a caller that has its answer finds its slot free.
    pool->add_idle_worker(IdleWorker{own_sender, worker_id, getpid()});
    job->slot.release();
    if (result) (void)job->reply.try_send(std::move(*result));  // a caller that gave up drops it
    job.reset();

    // Off the callers' path: the spent runtime goes, the next one is made.
    runtime.reset();
    if (auto made = PacRuntime::create()) runtime.emplace(std::move(*made));

    received = jobs.recv_until(std::chrono::steady_clock::now() + pool->idle_timeout());
    if (!received && received.error() == util::RecvError::Timeout) {
      if (pool->remove_idle_worker(worker_id)) return;
      // A caller took this worker's entry just now and is sending it a job.
      received = jobs.recv();
    }
    if (!received) return;
    job.emplace(std::move(*received));
  }
}

void pac_thread_main(util::Receiver<PacJob> jobs, util::Sender<PacJob> own_sender, std::uint64_t worker_id,
                     std::shared_ptr<PacPool> pool) {
  util::set_current_thread_name("corvane-pac");
  try {
    pac_worker_loop(jobs, own_sender, worker_id, pool);
  } catch (const std::exception&) {
    // Only an allocation can fail here. The thread ends; a job it had is dropped (its
    // caller reports that), and a caller that takes its idle entry finds the channel
    // closed and moves on.
  }
  // The receiver goes before the pool it may still point into through a job.
  jobs.close();
  own_sender.close();
}

PacResult evaluate_pac_in_pool(PacRequest request, std::chrono::nanoseconds timeout,
                               const std::shared_ptr<PacPool>& pool) {
  if (timeout <= std::chrono::nanoseconds::zero()) return std::unexpected(errors::PacTimeout{timeout});
  const Deadline deadline = deadline_after(timeout);

  if (!pool->acquire_slot(deadline)) return std::unexpected(errors::PacSaturated{timeout, pool->limit()});
  auto [reply_sender, reply] = util::make_channel<PacResult>();
  std::optional<PacJob> job(PacJob{std::move(request), deadline, std::move(reply_sender), SlotGuard(pool)});

  while (job) {
    std::optional<IdleWorker> worker = pool->take_idle_worker();
    if (!worker) break;
    auto sent = worker->jobs.send(std::move(*job));
    if (sent) {
      job.reset();
    } else {
      job.emplace(std::move(sent.error().value));  // that worker is gone; try the next one
    }
  }

  if (job) {
    const std::uint64_t worker_id = next_worker_id.fetch_add(1, std::memory_order_relaxed);
    auto [job_sender, job_receiver] = util::make_channel<PacJob>();
    (void)job_sender.try_send(std::move(*job));  // a new channel has room
    job.reset();
    try {
      std::thread(pac_thread_main, std::move(job_receiver), job_sender, worker_id, pool).detach();
    } catch (const std::system_error& e) {
      // The job, still in the channel, goes with it and gives its slot back.
      return std::unexpected(Error::io("spawning the PAC evaluation thread", e.code()));
    }
  }

  auto answer = reply.recv_until(deadline);
  if (answer) return std::move(*answer);
  if (answer.error() == util::RecvError::Timeout) return std::unexpected(errors::PacTimeout{timeout});
  return std::unexpected(
      errors::PacEvaluation{sanitize_message("the PAC evaluation thread ended without producing a result")});
}

}  // namespace corvane::pac
