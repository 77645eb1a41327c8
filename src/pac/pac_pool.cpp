#include "pac/pac_pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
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

// ---- the state of one process ------------------------------------------------------

struct PacPool::State {
  explicit State(std::uint64_t made_in, State* parent) : generation(made_in), parent_state(parent) {}

  const std::uint64_t generation;  // the fork generation of the process it serves
  const pid_t pid = getpid();      // checked as well when forks cannot be counted
  // The state of the parent process, left as the fork found it; kept reachable.
  State* const parent_state;

  // The gate: slots in use, and callers waiting for one.
  std::mutex gate;
  std::condition_variable slot_freed;
  std::size_t in_use = 0;  // guarded by gate

  // The workers. Never locked together with `gate`.
  std::mutex idle_mutex;
  std::vector<IdleWorker> idle;  // guarded by idle_mutex, in the order they became idle
  std::size_t workers = 0;       // guarded by idle_mutex: started and not yet ended
};

namespace {

// Counts the forks this process descends from: a child sees one more than its parent.
std::atomic<std::uint64_t> fork_generation{0};
void count_fork() noexcept { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Whether count_fork runs in every child; if not, a state is also checked by process id.
bool forks_counted() {
  static const bool registered = pthread_atfork(nullptr, nullptr, count_fork) == 0;
  return registered;
}

}  // namespace

PacPool::PacPool(std::size_t limit, std::chrono::nanoseconds idle_timeout)
    : limit_(limit),
      idle_timeout_(idle_timeout),
      state_(new State(forks_counted() ? fork_generation.load(std::memory_order_relaxed) : 0, nullptr)) {}

// Only this process's state goes: one a fork left behind may hold locks taken by threads
// of the parent, and its listed workers are channels those threads may have had locked.
PacPool::~PacPool() {
  State* state = state_.load(std::memory_order_acquire);
  const bool own = forks_counted() ? state->generation == fork_generation.load(std::memory_order_relaxed)
                                   : state->pid == getpid();
  if (own) delete state;
}

PacPool::State& PacPool::state() {
  const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  State* current = state_.load(std::memory_order_acquire);
  const auto ours = [&](const State* s) {
    return forks_counted() ? s->generation == generation : s->pid == getpid();
  };
  if (ours(current)) return *current;
  // The first use in a child after fork. Several threads of the child may get here at
  // once; one state is installed and the others' go.
  auto fresh = std::make_unique<State>(generation, current);
  State* expected = current;
  if (state_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *expected;  // another thread of the child installed one; this one goes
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

PacPool::SlotWait PacPool::acquire_slot(Deadline deadline, const WaitCheck& check) {
  State& s = state();
  std::unique_lock lock(s.gate);
  Deadline next_check = check ? std::chrono::steady_clock::now() + kWaitCheckInterval : Deadline::max();
  // A slot found free is taken, even when the wait that found it ended at the deadline.
  while (s.in_use >= limit_) {
    const Deadline now = std::chrono::steady_clock::now();
    if (now >= deadline) return SlotWait::TimedOut;
    if (now >= next_check) {
      // Asked with the gate open: the check may take its time, or route itself. A slot
      // freed meanwhile wakes another waiter, or is found free when the loop goes on.
      lock.unlock();
      const bool give_up = check();
      lock.lock();
      if (give_up) return SlotWait::Abandoned;
      next_check = std::chrono::steady_clock::now() + kWaitCheckInterval;
      continue;
    }
    s.slot_freed.wait_until(lock, std::min(deadline, next_check));
  }
  ++s.in_use;
  return SlotWait::Taken;
}

void PacPool::release_slot() {
  State& s = state();
  {
    const std::lock_guard lock(s.gate);
    if (s.in_use > 0) --s.in_use;
  }
  s.slot_freed.notify_one();
}

std::size_t PacPool::slots_in_use() {
  State& s = state();
  const std::lock_guard lock(s.gate);
  return s.in_use;
}

// ---- idle workers -----------------------------------------------------------------

std::optional<IdleWorker> PacPool::take_idle_worker() {
  State& s = state();
  const std::lock_guard lock(s.idle_mutex);
  const auto take = [&](std::size_t i) {
    std::optional<IdleWorker> taken(std::move(s.idle[i]));
    s.idle.erase(s.idle.begin() + static_cast<std::ptrdiff_t>(i));  // the others keep their order
    return taken;
  };
  for (std::size_t i = s.idle.size(); i-- > 0;) {
    if (s.idle[i].ready) return take(i);
  }
  if (s.idle.empty() || s.workers < limit_) {
    ++s.workers;
    return std::nullopt;
  }
  return take(0);
}

void PacPool::spawn_failed() {
  State& s = state();
  const std::lock_guard lock(s.idle_mutex);
  if (s.workers > 0) --s.workers;
}

void PacPool::add_idle_worker(IdleWorker worker) {
  State& s = state();
  const std::lock_guard lock(s.idle_mutex);
  s.idle.push_back(std::move(worker));
}

void PacPool::mark_ready(std::uint64_t worker_id) {
  State& s = state();
  const std::lock_guard lock(s.idle_mutex);
  for (IdleWorker& w : s.idle) {
    if (w.id == worker_id) w.ready = true;
  }
}

bool PacPool::remove_idle_worker(std::uint64_t worker_id) {
  State& s = state();
  std::optional<IdleWorker> removed;  // dropped after the lock is released
  {
    const std::lock_guard lock(s.idle_mutex);
    for (std::size_t i = 0; i < s.idle.size(); ++i) {
      if (s.idle[i].id != worker_id) continue;
      removed.emplace(std::move(s.idle[i]));
      s.idle.erase(s.idle.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return removed.has_value();
}

void PacPool::worker_ended(std::uint64_t worker_id) {
  (void)remove_idle_worker(worker_id);
  State& s = state();
  const std::lock_guard lock(s.idle_mutex);
  if (s.workers > 0) --s.workers;
}

std::vector<IdleWorkerView> PacPool::idle_workers() {
  State& s = state();
  const std::lock_guard lock(s.idle_mutex);
  std::vector<IdleWorkerView> views;
  views.reserve(s.idle.size());
  for (const IdleWorker& w : s.idle) views.push_back(IdleWorkerView{w.id, w.ready});
  return views;
}

std::size_t PacPool::live_workers() {
  State& s = state();
  const std::lock_guard lock(s.idle_mutex);
  return s.workers;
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
  const pid_t pid = getpid();
  auto received = jobs.recv();
  if (!received) return;
  std::optional<PacJob> job(std::move(*received));
  // The runtime of the next job, made while there is nothing else to do (the first job
  // of a worker makes its own); after a job, the spent one until it is moved to `spent`.
  std::optional<PacRuntime> runtime;
  // The runtime the last job used up, dropped once no job is waiting.
  std::optional<PacRuntime> spent;
  for (;;) {
    std::optional<PacResult> result;
    try {
      result.emplace(job->run(runtime));
    } catch (const std::exception&) {
      // Out of memory outside the script's own limit: the job goes without an answer,
      // which its caller reports.
    }
    // Idle first, then the slot, then the answer: a caller woken by the freed slot can
    // already hand its job to this worker, and a caller that has its answer finds its
    // slot free. Listed as not ready: it has no runtime for a job yet.
    pool->add_idle_worker(IdleWorker{own_sender, worker_id, pid, false});
    job->slot.release();
    if (result) (void)job->reply.try_send(std::move(*result));  // a caller that gave up drops it
    // A program routes URL after URL through one script: the next job most likely brings
    // this one's, which is compiled ahead in the next runtime (the job compiles its own
    // when it brings another), within the time this one's caller allowed.
    std::string last_script = std::move(job->request.script);
    const std::chrono::nanoseconds last_timeout = job->request.timeout;
    job.reset();

    // Off the callers' path: the next runtime is made, then (unless a job is already
    // waiting, which runs first) the spent one goes, and the worker is ready.
    // (The runtime a job that was waiting found no time to drop goes first, so that no
    // more than two runtimes are held at once.)
    spent.reset();
    if (runtime) spent.emplace(std::move(*runtime));
    runtime.reset();
    if (auto made = PacRuntime::create();
        made && made->compile_ahead(std::move(last_script), deadline_after(last_timeout))) {
      runtime.emplace(std::move(*made));
    }
    // One that could not compile it has gone; a plain one takes its place.
    if (!runtime) {
      if (auto made = PacRuntime::create()) runtime.emplace(std::move(*made));
    }
    received = jobs.try_recv();
    if (!received) {
      spent.reset();
      pool->mark_ready(worker_id);
      received = jobs.recv_until(std::chrono::steady_clock::now() + pool->idle_timeout());
      if (!received && received.error() == util::RecvError::Timeout) {
        if (pool->remove_idle_worker(worker_id)) return;
        // A caller took this worker's entry just now and is sending it a job.
        received = jobs.recv();
      }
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
  pool->worker_ended(worker_id);
  // The receiver goes before the pool it may still point into through a job.
  jobs.close();
  own_sender.close();
}

PacResult evaluate_pac_in_pool(PacRequest request, std::chrono::nanoseconds timeout,
                               const std::shared_ptr<PacPool>& pool) {
  // Without a check nothing gives the wait up: there is always an answer.
  return *evaluate_pac_in_pool(std::move(request), timeout, pool, WaitCheck{});
}

std::optional<PacResult> evaluate_pac_in_pool(PacRequest request, std::chrono::nanoseconds timeout,
                                              const std::shared_ptr<PacPool>& pool, const WaitCheck& check) {
  if (timeout <= std::chrono::nanoseconds::zero()) return std::unexpected(errors::PacTimeout{timeout});
  const Deadline deadline = deadline_after(timeout);

  switch (pool->acquire_slot(deadline, check)) {
    case PacPool::SlotWait::Taken:
      break;
    case PacPool::SlotWait::TimedOut:
      return std::unexpected(errors::PacSaturated{timeout, pool->limit()});
    case PacPool::SlotWait::Abandoned:
      return std::nullopt;
  }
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
      pool->spawn_failed();
      return std::unexpected(Error::io("spawning the PAC evaluation thread", e.code()));
    }
  }

  // With a check, the wait for the answer goes in stretches of kWaitCheckInterval, the last
  // one ending at the deadline. A caller that gives up drops its end of the reply channel:
  // the worker's answer is dropped, and the worker frees the slot when it is done.
  for (;;) {
    const Deadline until =
        check ? std::min(deadline, std::chrono::steady_clock::now() + kWaitCheckInterval) : deadline;
    auto answer = reply.recv_until(until);
    if (answer) return std::move(*answer);
    if (answer.error() != util::RecvError::Timeout) {
      return std::unexpected(
          errors::PacEvaluation{sanitize_message("the PAC evaluation thread ended without producing a result")});
    }
    if (until == deadline) return std::unexpected(errors::PacTimeout{timeout});
    if (check()) return std::nullopt;
  }
}

}  // namespace corvane::pac
