/*
 * Watches directories with inotify on a background thread and reports changes to a handler. create
 * opens a non-blocking inotify descriptor and an eventfd, then starts the thread. The thread polls
 * both descriptors, splits readable inotify data into events, classifies them and expands them
 * into watched directory paths before calling the handler. watch_directory may add watches from
 * another thread; it shares the dirs map with the thread under the mutex. The destructor signals
 * the eventfd, joins the thread, and only then lets State close both descriptors.
 */
#include "sys/linux/file_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>
#include <mutex>
#include <thread>
#include <utility>

#include "util/thread_name.h"

namespace corvane {

namespace {

// IN_ONLYDIR makes inotify_add_watch fail for a path that is not a directory.
constexpr std::uint32_t kDirectoryMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

// The kind of one inotify event; the caller drops events of no interest (IN_IGNORED).
FileEvent classify(std::uint32_t mask) {
  FileEvent e;
  // Overflow is checked first: events were lost, so the result carries no paths and sets rescan.
  if ((mask & IN_Q_OVERFLOW) != 0) {
    e.kind = FileEvent::Kind::Other;
    e.rescan = true;
  } else if ((mask & (IN_CREATE)) != 0) {
    e.kind = FileEvent::Kind::Create;
  } else if ((mask & (IN_DELETE | IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
    e.kind = FileEvent::Kind::Remove;
  } else if ((mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) != 0) {
    e.kind = FileEvent::Kind::Modify;
    e.renamed = true;
  } else if ((mask & (IN_MODIFY | IN_ATTRIB)) != 0) {
    e.kind = FileEvent::Kind::Modify;
  } else if ((mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
    e.kind = FileEvent::Kind::Access;
  } else {
    e.kind = FileEvent::Kind::Other;
  }
  return e;
}

}  // namespace

struct FileWatcher::State {
  int inotify = -1;
  int stop = -1;  // an eventfd, written once to stop the thread
  Handler handler;
  std::mutex mutex;                              // guards `dirs`
  // inotify returns the same descriptor when the same directory is watched again, so every path
  // added through it is kept.
  std::map<int, std::vector<std::string>> dirs;  // watch descriptor → directories watched through it
  std::thread thread;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (inotify >= 0) ::close(inotify);
    if (stop >= 0) ::close(stop);
  }

  void run();
  void deliver(int wd, std::uint32_t mask, std::string_view name);
};

void FileWatcher::State::deliver(int wd, std::uint32_t mask, std::string_view name) {
  // IN_IGNORED means the kernel has dropped the watch; its paths are forgotten and the handler is
  // not called.
  if ((mask & IN_IGNORED) != 0) {
    std::lock_guard lock(mutex);
    dirs.erase(wd);
    return;
  }
  FileEvent event = classify(mask);
  // A rescan event has no watch of its own, so the path lookup is skipped.
  if (!event.rescan) {
    std::lock_guard lock(mutex);
    auto it = dirs.find(wd);
    if (it == dirs.end()) return;  // a watch already given up
    // An empty name means the event concerns the watched directory itself, so the bare directory
    // path is reported.
    for (const std::string& dir : it->second) event.paths.push_back(name.empty() ? dir : join(dir, name));
  }
  // The handler runs after the lock is released, so it can call watch_directory without
  // deadlocking.
  handler(event);
}

void FileWatcher::State::run() {
  util::set_current_thread_name("corvane-inotify");
  // Aligned for inotify_event; 16 KiB lets one read take many records.
  alignas(struct inotify_event) std::array<char, 16 * 1024> buffer;
  std::array<pollfd, 2> fds{pollfd{inotify, POLLIN, 0}, pollfd{stop, POLLIN, 0}};
  for (;;) {
    // The timeout is infinite, so poll wakes only on readiness or a signal.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      handler(std::unexpected(last_error()));
      return;
    }
    // Stop is checked before inotify, so events still pending after a stop request are never
    // delivered.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    // The descriptor is non-blocking, so a wakeup with nothing to read gives EAGAIN, which loops.
    const ssize_t n = ::read(inotify, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      handler(std::unexpected(last_error()));
      return;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      struct inotify_event ev;
      std::memcpy(&ev, buffer.data() + at, sizeof ev);
      const char* name = buffer.data() + at + sizeof ev;  // NUL-padded to `len` bytes
      // Each record is a header followed by `len` name bytes; with len 16 the next record starts
      // sizeof ev + 16 bytes further on.
      at += sizeof ev + ev.len;
      // strnlen stops at the first NUL within `len`, trimming the padding; len 0 gives an empty
      // name.
      deliver(ev.wd, ev.mask, std::string_view(name, ::strnlen(name, ev.len)));
    }
  }
}

std::expected<std::unique_ptr<FileWatcher>, std::error_code> FileWatcher::create(Handler handler) {
  auto state = std::make_unique<State>();
  state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify < 0) return std::unexpected(last_error());
  state->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // On this early return, State's destructor closes the inotify descriptor opened above.
  if (state->stop < 0) return std::unexpected(last_error());
  state->handler = std::move(handler);
  try {
    // The thread holds a raw pointer to State; this stays valid because the FileWatcher owns State
    // and joins the thread before State is freed.
    state->thread = std::thread([s = state.get()] { s->run(); });
  } catch (const std::system_error& e) {
    // std::thread throws system_error when the thread cannot start; State is then freed with no
    // thread running.
    return std::unexpected(e.code());
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(state)));
}

FileWatcher::FileWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatcher::~FileWatcher() {
  // An eventfd takes 8-byte writes, and any non-zero value makes it readable.
  const std::uint64_t one = 1;
  while (::write(state_->stop, &one, sizeof one) < 0 && errno == EINTR) {
  }
  state_->thread.join();
}

std::expected<void, std::error_code> FileWatcher::watch_directory(const std::string& dir) {
  std::lock_guard lock(state_->mutex);
  // Adding the watch under the mutex makes deliver wait for the lock, so an early event for this
  // wd finds its path in dirs.
  const int wd = ::inotify_add_watch(state_->inotify, dir.c_str(), kDirectoryMask);
  if (wd < 0) return std::unexpected(last_error());
  state_->dirs[wd].push_back(dir);
  return {};
}

}  // namespace corvane
