#include "pac/pac_stop.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <quickjs.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <mutex>
#include <optional>

#include "pac/pac_engine_imports.h"

namespace corvane::pac {
namespace {

// Where a run began, on the stack of run_stoppable.
struct StopPoint {
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t due = 0;  // the stop's time has come, but the thread was elsewhere
  volatile sig_atomic_t tries = 0;  // how often the handler found the stop held off
  std::int64_t stop_at_ns = 0;  // CLOCK_MONOTONIC; a signal before then is an old one
  timer_t timer{};              // the thread's timer, set again by the handler to try later
};

// Read by the signal handler: initial-exec, so that reading them never allocates.
__attribute__((tls_model("initial-exec"))) thread_local StopPoint* t_point = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local volatile sig_atomic_t t_no_stop = 0;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer holds a signal back until the thread next enters the C library, which a
// script stuck inside the engine never does; it would then run the handler there.
constexpr bool kSignalsArriveAtOnce = false;
#else
constexpr bool kSignalsArriveAtOnce = true;
#endif

std::atomic<std::int64_t> g_grace_ms{kStopGrace.count()};

// Set once, before the handler is installed.
std::uintptr_t g_engine_begin = 0;
std::uintptr_t g_engine_end = 0;

// The signal the stop sends, 0 while there is none. Chosen at set-up, and chosen again when
// the program has taken it (choose_signal); changed under g_set_up_mutex only.
std::atomic<int> g_signal{0};
// Under g_set_up_mutex: the signals the stop used and the program has taken since, never
// chosen again whatever their action says now; and the signals blocked on the thread that
// set the stop up (a worker starts with the mask of the caller that spawned it), which the
// program may be waiting for with sigwait, chosen only when no other is free.
sigset_t g_given_up;
sigset_t g_program_blocks;

std::int64_t ns_of(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::int64_t ns_of(std::chrono::nanoseconds d) { return static_cast<std::int64_t>(d.count()); }

// While the stop is held off, the timer tries again after kStopRetry, then after twice as
// long each time up to kStopRetryMost: a thread that is about to come back into the engine
// is stopped soon, and one that waits long elsewhere (a name lookup) is not interrupted
// hundreds of times a second.
void try_again_later(StopPoint& point) {
  const int doublings = std::min(static_cast<int>(point.tries), 16);
  const std::int64_t wait = std::min(ns_of(kStopRetry) << doublings, ns_of(kStopRetryMost));
  point.tries = doublings + 1;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(wait / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(wait % 1'000'000'000);
  timer_settime(point.timer, 0, &when, nullptr);  // async-signal-safe
}

std::uintptr_t program_counter(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__arm__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.arm_pc);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  static_cast<void>(uc);
  return 0;
#endif
}

// Takes the stop when the thread is in the engine's own code; otherwise marks it due, for
// the next place that takes a due stop (stop_here_if_due: the end of a host function, the
// runtime's allocator, the memory functions between two pieces), and has the timer try
// again later. A signal that no timer sent (one sent to the process, which reached this
// thread while a run was armed) is left alone.
void on_stop_signal(int /*signo*/, siginfo_t* info, void* context) {
  StopPoint* point = t_point;
  if (point == nullptr || point->armed == 0 || info->si_code != SI_TIMER) return;
  const int saved_errno = errno;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (ns_of(now) >= point->stop_at_ns) {
    point->due = 1;
    const std::uintptr_t pc = program_counter(context);
    if (t_no_stop == 0 && pc >= g_engine_begin && pc < g_engine_end) {
      point->armed = 0;
      siglongjmp(point->jump, 1);
    }
    try_again_later(*point);
  }
  errno = saved_errno;
}

// The engine library as the run-time linker knows it: its load bias, and an address in its
// code (JS_NewRuntime's).
struct EngineLibrary {
  std::uintptr_t base = 0;
  std::uintptr_t code = 0;
};

// The shared object that holds the engine's code, asked of the run-time linker before the
// walk over the loaded objects. None when the engine is not a shared object of its own: when
// it was linked statically into the program or into the object that holds this code, the
// address of JS_NewRuntime lies there, and so does code of the program's or of ours that a
// stop must never jump out of and whose memory calls must not be diverted. The same holds
// in a program that is not position-independent, where the address of JS_NewRuntime is the
// program's own PLT stub for it.
std::optional<EngineLibrary> find_engine_library() {
  Dl_info engine{};
  link_map* engine_map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&JS_NewRuntime), &engine, reinterpret_cast<void**>(&engine_map),
              RTLD_DL_LINKMAP) == 0 ||
      engine_map == nullptr) {
    return std::nullopt;
  }
  Dl_info ours{};
  if (dladdr(reinterpret_cast<void*>(&stop_available), &ours) == 0 || ours.dli_fbase == engine.dli_fbase) {
    return std::nullopt;
  }
  void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (program == nullptr) return std::nullopt;
  link_map* program_map = nullptr;
  const bool known = dlinfo(program, RTLD_DI_LINKMAP, &program_map) == 0;
  dlclose(program);
  if (!known || program_map == engine_map) return std::nullopt;
  return EngineLibrary{engine_map->l_addr, reinterpret_cast<std::uintptr_t>(&JS_NewRuntime)};
}

// What the walk over the loaded objects finds of the engine library.
struct EngineCode {
  EngineLibrary library;
  LoadedObject object;
  std::uintptr_t begin = 0;  // its executable segment
  std::uintptr_t end = 0;
  bool found = false;
};

// Called by dl_iterate_phdr for each loaded object, with the run-time linker's lock held:
// it only reads and copies out, and calls nothing of the linker's (see set_up).
int find_engine_code(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto& code = *static_cast<EngineCode*>(data);
  if (info->dlpi_addr != code.library.base) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = begin + segment.p_memsz;
    if (code.library.code >= begin && code.library.code < end) {
      code.object = LoadedObject{info->dlpi_addr, info->dlpi_phdr, static_cast<std::size_t>(info->dlpi_phnum)};
      code.begin = begin;
      code.end = end;
      code.found = true;
      return 1;
    }
  }
  return 0;
}

// Finds the engine library's executable segment and diverts the library's memory calls.
// dl_iterate_phdr holds one of the run-time linker's locks while it calls back, and dlopen
// and dlclose on another thread take the linker's two locks in the other order: a call into
// the linker from inside the walk (dlsym, dladdr, dlopen) could wait for ever. So the engine
// library is identified before the walk, the walk copies out what it finds, and the import
// slots are rewritten after it.
bool find_engine() {
  const std::optional<EngineLibrary> library = find_engine_library();
  if (!library) return false;
  EngineCode code;
  code.library = *library;
  dl_iterate_phdr(find_engine_code, &code);
  if (!code.found) return false;
  g_engine_begin = code.begin;
  g_engine_end = code.end;
  divert_engine_memory_calls(code.object);
  return true;
}

// A timer that sends `signo` to the calling thread.
bool make_thread_timer(int signo, timer_t& id) {
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signo;
  event._sigev_un._tid = gettid();
  return timer_create(CLOCK_MONOTONIC, &event, &id) == 0;
}

bool is_default_action(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Whether `signo`'s action is still the stop's handler.
bool handled_by_stop(int signo) {
  struct sigaction now{};
  return sigaction(signo, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
         now.sa_sigaction == on_stop_signal;
}

// Picks the highest real-time signal that nothing in the process handles (its action is the
// default one), that the stop has not given up and that a timer can send (an emulator may
// keep some for itself), and handles it; one that the set-up's thread did not block first.
// 0 when there is none. Under g_set_up_mutex.
int choose_signal() {
  for (const bool blocked : {false, true}) {
    for (int signo = SIGRTMAX; signo >= SIGRTMIN; --signo) {
      if ((sigismember(&g_program_blocks, signo) == 1) != blocked || sigismember(&g_given_up, signo) == 1) continue;
      struct sigaction old{};
      if (sigaction(signo, nullptr, &old) != 0 || !is_default_action(old)) continue;
      timer_t probe{};
      if (!make_thread_timer(signo, probe)) continue;
      timer_delete(probe);
      struct sigaction action{};
      action.sa_sigaction = on_stop_signal;
      action.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&action.sa_mask);
      if (sigaction(signo, &action, &old) != 0) continue;
      if (is_default_action(old)) return signo;
      // The program handled it in the meantime: its action goes back.
      sigaction(signo, &old, nullptr);
      sigaddset(&g_given_up, signo);
    }
  }
  return 0;
}

// Finds the engine's code range first, then the signal.
bool set_up() {
#if !defined(__x86_64__) && !defined(__i386__) && !defined(__arm__) && !defined(__aarch64__)
  return false;  // where the program counter cannot be read, the handler could never tell
#endif
  if (!kSignalsArriveAtOnce) return false;
  if (!find_engine()) return false;
  sigemptyset(&g_given_up);
  // Nothing of the stop's has changed this thread's mask yet.
  if (pthread_sigmask(SIG_BLOCK, nullptr, &g_program_blocks) != 0) sigemptyset(&g_program_blocks);
  const int signo = choose_signal();
  g_signal.store(signo, std::memory_order_release);
  return signo != 0;
}

// The set-up, done once on first use. It walks the loaded objects under a lock of the
// run-time linker's, which a child of fork gets back as the fork found it, and rewrites the
// engine's import slots; a fork waits until it is done, so that a child finds it either
// not begun or complete.
enum SetUp : int { kNotSetUp, kAvailable, kUnavailable };
std::atomic<int> g_set_up{kNotSetUp};
std::mutex g_set_up_mutex;

void hold_set_up() noexcept { g_set_up_mutex.lock(); }
void release_set_up() noexcept { g_set_up_mutex.unlock(); }
// Registered when the library is loaded, before any thread can be setting up.
[[maybe_unused]] const bool g_forks_wait = pthread_atfork(hold_set_up, release_set_up, release_set_up) == 0;

bool ready() {
  if (const int state = g_set_up.load(std::memory_order_acquire); state != kNotSetUp) return state == kAvailable;
  const std::lock_guard lock(g_set_up_mutex);
  if (g_set_up.load(std::memory_order_relaxed) == kNotSetUp) {
    g_set_up.store(set_up() ? kAvailable : kUnavailable, std::memory_order_release);
  }
  return g_set_up.load(std::memory_order_relaxed) == kAvailable;
}

// The signal to arm a run with: the one in use while its action is still the stop's own.
// Otherwise the program has taken it (put its own handler on it, or the default or ignore
// action back) and another free one is chosen; 0 when none is left.
int signal_for_run() {
  const int signo = g_signal.load(std::memory_order_acquire);
  if (signo == 0 || handled_by_stop(signo)) return signo;
  const std::lock_guard lock(g_set_up_mutex);
  if (g_signal.load(std::memory_order_relaxed) == signo) {  // no other thread has chosen again
    sigaddset(&g_given_up, signo);
    g_signal.store(choose_signal(), std::memory_order_release);
  }
  return g_signal.load(std::memory_order_relaxed);
}

void set_blocked(int signo, bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// This thread's timer, which sends the stop signal to this thread only. Made at the
// thread's first run, again when the stop's signal has changed, and again in the child of
// a fork (timers are not inherited). From then on the thread blocks the signal except while
// a run is armed, so that the signal sent to the process reaches the program's threads.
class ThreadTimer {
 public:
  ThreadTimer() = default;
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;
  ~ThreadTimer() {
    if (made_ && pid_ == getpid()) timer_delete(id_);
  }

  bool ensure(int signo) {
    if (made_ && pid_ == getpid()) {
      if (signo_ == signo) return true;
      timer_delete(id_);  // its signal is the program's now; it stays blocked here
    }
    made_ = false;
    if (!make_thread_timer(signo, id_)) return false;
    set_blocked(signo, true);
    made_ = true;
    pid_ = getpid();
    signo_ = signo;
    return true;
  }

  timer_t id() const { return id_; }

  // Once, at `at_ns`; the handler sets it again while the stop is held off.
  void arm(std::int64_t at_ns) {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(at_ns / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(at_ns % 1'000'000'000);
    timer_settime(id_, TIMER_ABSTIME, &when, nullptr);
    set_blocked(signo_, false);
  }

  // A signal the timer sent before it was stopped arrives before the signal is blocked again.
  void disarm() {
    stop();
    set_blocked(signo_, true);
  }

  // After a stop: the jump back put the mask of before the run back, with the signal blocked.
  // A signal sent meanwhile waits there, and the next run takes it for an old one.
  void stop() {
    const itimerspec off{};
    timer_settime(id_, 0, &off, nullptr);
  }

 private:
  timer_t id_{};
  pid_t pid_ = 0;
  int signo_ = 0;
  bool made_ = false;
};

thread_local ThreadTimer t_timer;

}  // namespace

NoStopHere::NoStopHere() {
  t_no_stop = t_no_stop + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

NoStopHere::~NoStopHere() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_no_stop = t_no_stop - 1;
}

void stop_here_if_due() {
  StopPoint* point = t_point;
  if (point == nullptr || point->due == 0 || point->armed == 0 || t_no_stop != 0) return;
  point->armed = 0;
  siglongjmp(point->jump, 1);
}

bool stop_is_due() {
  const StopPoint* point = t_point;
  return point != nullptr && point->due != 0 && point->armed != 0;
}

bool stop_available() { return ready() && g_signal.load(std::memory_order_acquire) != 0; }

std::optional<CodeRange> engine_code_range() {
  if (!ready()) return std::nullopt;
  return CodeRange{g_engine_begin, g_engine_end};
}

bool stop_set_up_done() { return g_set_up.load(std::memory_order_acquire) != kNotSetUp; }

std::chrono::milliseconds stop_grace() { return std::chrono::milliseconds(g_grace_ms.load(std::memory_order_relaxed)); }

void set_stop_grace(std::chrono::milliseconds grace) { g_grace_ms.store(grace.count(), std::memory_order_relaxed); }

bool run_stoppable(Deadline deadline, void (*run)(void* arg), void* arg) {
  const int signo = ready() ? signal_for_run() : 0;
  if (signo == 0 || !t_timer.ensure(signo)) {
    run(arg);
    return true;
  }
  // libstdc++'s steady clock is CLOCK_MONOTONIC.
  const std::int64_t stop_at =
      std::chrono::duration_cast<std::chrono::nanoseconds>((deadline + stop_grace()).time_since_epoch()).count();
  StopPoint point;
  point.stop_at_ns = stop_at;
  point.timer = t_timer.id();
  if (sigsetjmp(point.jump, 1) != 0) {
    t_timer.stop();
    t_point = nullptr;
    return false;
  }
  t_point = &point;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  point.armed = 1;
  t_timer.arm(stop_at);
  run(arg);
  point.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_timer.disarm();
  t_point = nullptr;
  return true;
}

}  // namespace corvane::pac
