// The threads of this process as /proc/self/task lists them: their ids, and the files that
// describe each (its name in "comm", its state and CPU time in "stat", the system call it
// sleeps in in "syscall").
#pragma once

#include <dirent.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

// The ids of this process's threads; none when /proc cannot be read.
inline std::vector<std::string> task_ids() {
  std::vector<std::string> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ids.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return ids;
}

// The first line of the file `file` of thread `tid`; none when the thread has ended.
inline std::optional<std::string> task_line(std::string_view tid, std::string_view file) {
  std::ifstream in("/proc/self/task/" + std::string(tid) + "/" + std::string(file));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

// A thread of this process: its id and its name (empty when it ended while being listed).
struct Task {
  std::string tid;
  std::string name;
};

inline std::vector<Task> tasks() {
  std::vector<Task> out;
  for (std::string& tid : task_ids()) {
    std::string name = task_line(tid, "comm").value_or("");
    out.push_back({std::move(tid), std::move(name)});
  }
  return out;
}

}  // namespace corvane::testing
