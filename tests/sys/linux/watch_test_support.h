// Helpers of the watch tests: files, thread names, waiting with a margin.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sys/linux/temp_dir.h"

namespace corvane::testing_support {

// Generous: emulated armhf runs much slower, and nothing here measures speed.
inline constexpr auto kPatience = std::chrono::seconds(30);

using corvane::testing::TempDir;

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A thread of this process: its id and its name, as /proc/self/task lists them.
struct Task {
  std::string tid;
  std::string name;
};

inline std::vector<Task> tasks() {
  std::vector<Task> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    out.push_back({e->d_name, name});
  }
  ::closedir(dir);
  return out;
}

// The names of this process's threads.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (auto& t : tasks()) names.push_back(std::move(t.name));
  return names;
}

// Threads whose name begins with `prefix`.
inline std::vector<std::string> threads_named(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& n : thread_names()) {
    if (n.starts_with(prefix)) out.push_back(n);
  }
  return out;
}

// Polls `done` until it holds or the patience runs out.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace corvane::testing_support
