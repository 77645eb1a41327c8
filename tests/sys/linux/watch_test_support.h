// Helpers of the watch tests: files, thread names, waiting with a margin.
#pragma once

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
#include "util/proc_tasks.h"

namespace corvane::testing_support {

// Generous: emulated armhf runs much slower, and nothing here measures speed.
inline constexpr auto kPatience = std::chrono::seconds(30);

using corvane::testing::TempDir;

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The threads of this process, each with its id and name.
using corvane::testing::Task;
using corvane::testing::tasks;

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
