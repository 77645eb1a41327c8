// Test support: running programs with an environment of the test's choosing, files, and
// long-running peers (a message bus, a portal) that end with the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sys/linux/temp_dir.h"

// `environ` is the process's own environment block, a null-terminated array of "NAME=value"
// strings, and `inherited()` walks it.
extern char** environ;

namespace corvane::testing {

// The process environment as a map, to be changed and handed to a child.
class Environment {
 public:
  // Entries with no '=' are skipped, and `try_emplace` keeps the first value when a name appears
  // twice, so a later duplicate never overrides an earlier one.
  static Environment inherited() {
    Environment e;
    for (char** p = environ; *p != nullptr; ++p) {
      std::string_view entry(*p);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      e.vars_.try_emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return e;
  }
  // Assigning replaces any value already there; both setters return `*this` so calls chain, as in
  // `set(a, b).unset(c)`.
  Environment& set(const std::string& name, const std::string& value) {
    vars_[name] = value;
    return *this;
  }
  Environment& unset(const std::string& name) {
    vars_.erase(name);
    return *this;
  }
  // Strings come out in the map's sorted name order; the returned vector owns them, and
  // `detail::c_array` later points into that storage.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
    return out;
  }

 private:
  std::map<std::string, std::string> vars_;
};

// Missing parent directories are made first; the stream is checked only after writing, so a failed
// open and a failed write both throw.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

// There is no error check here: a file that cannot be opened gives an empty string rather than an
// exception.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct ProcessResult {
  int exit_code = -1;  // -1 when the process ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;

  // A signalled process keeps `exit_code` at -1, so it is never `ok()`; a clean exit that ran past
  // the deadline is not ok either.
  bool ok() const { return exit_code == 0 && !timed_out; }
  std::string describe() const {
    return "exit " + std::to_string(exit_code) + " signal " + std::to_string(signal) +
           (timed_out ? " (timed out)" : "") + "\nstdout:\n" + out + "\nstderr:\n" + err;
  }
};

namespace detail {

// The pointers borrow the strings' buffers, so `items` must outlive the returned array and stay
// unchanged while it is used; the trailing nullptr ends the list as argv and envp require.
inline std::vector<char*> c_array(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns `argv` with `env`; stdin from /dev/null; stdout and stderr to the given write
// ends (or inherited when -1).
inline pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int out_fd, int err_fd,
                   std::vector<int> close_in_child = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opening /dev/null on descriptor 0 means a child that reads stdin gets end-of-file at once
  // instead of sharing the test's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 survive exec, while the pipe descriptors the callers pass are
  // O_CLOEXEC and close in the child.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  for (int fd : close_in_child) posix_spawn_file_actions_addclose(&actions, fd);
  auto a = c_array(argv);
  auto e = c_array(env);
  pid_t pid = 0;
  // `posix_spawn` does no PATH search, so `argv[0]` must be a path to the program; it reports
  // failure through its return value, not errno.
  int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
  // The actions are destroyed before the error check so they are released on the failing path too.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv[0]);
  return pid;
}

inline void fill_status(ProcessResult& r, int status) {
  // At most one branch applies: a signalled child leaves `exit_code` at -1, and an exited one
  // leaves `signal` at 0.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

}  // namespace detail

// Runs a program to its end and collects its output. A program still running after
// `timeout` is killed.
inline ProcessResult run_process(std::vector<std::string> argv, const Environment& env,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  pid_t pid = detail::spawn(std::move(argv), env.entries(), out[1], err[1]);
  // The parent's copies of the write ends must be closed, or `read` would never see end-of-file
  // while the parent itself still holds a writer.
  close(out[1]);
  close(err[1]);
  ProcessResult r;
  // The deadline is fixed once and each poll waits only for what is left, e.g. with 120 s and
  // 119.5 s gone, poll waits 500 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  // Both pipes are read in one loop so a child that fills one pipe never blocks while the other is
  // being drained; the loop ends when both reach end-of-file.
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      // After the kill, the output read so far is kept, the open pipes are closed below, and
      // `waitpid` reaps the child, recording the signal.
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // The child is reaped only after its pipes are done, so no zombie is left; an interrupted wait
  // is retried.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  detail::fill_status(r, status);
  return r;
}

// A program that runs in the background until the object goes (SIGTERM, then SIGKILL).
class BackgroundProcess {
 public:
  // `ready_line`: when set, the program writes one line on this descriptor number (a pipe
  // the object makes) and the constructor waits for it; `line()` gives it.
  BackgroundProcess(std::vector<std::string> argv, const Environment& env, bool wait_for_line = false,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // A pipe is made only when a line is awaited; its write end becomes the child's stdout, not
    // some other descriptor number.
    int p[2] = {-1, -1};
    if (wait_for_line && pipe2(p, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    pid_ = detail::spawn(std::move(argv), env.entries(), wait_for_line ? p[1] : -1, -1);
    if (!wait_for_line) return;
    // Closing the parent's write end lets `read` return 0 once the child closes its stdout or
    // exits.
    close(p[1]);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reading stops at the first newline, on timeout or poll failure, or at end-of-file.
    while (line_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{p[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[512];
      ssize_t got = read(p[0], buf, sizeof buf);
      if (got <= 0) break;
      line_.append(buf, static_cast<std::size_t>(got));
    }
    close(p[0]);
    auto nl = line_.find('\n');
    if (nl == std::string::npos) {
      // The constructor is about to throw, so the destructor will not run; this call is the only
      // thing that ends the child.
      stop();
      throw std::runtime_error("background program gave no ready line");
    }
    // Only the text before the first newline is kept; anything read past it is dropped.
    line_.resize(nl);
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess() { stop(); }

  const std::string& line() const { return line_; }
  pid_t pid() const { return pid_; }

  void stop() {
    // `pid_` set to 0 after reaping makes later calls, such as the destructor's after an explicit
    // `stop()`, do nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // SIGTERM gets up to 200 checks 10 ms apart, about 2 s, before SIGKILL and a blocking wait.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  std::string line_;
};

}  // namespace corvane::testing
