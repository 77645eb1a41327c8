// Naming the calling thread, as `ps -L` and /proc/PID/task/TID/comm show it.
#pragma once

#include <string_view>

namespace corvane::util {

// Linux keeps 15 bytes of a thread's name; a longer name makes the call fail and leaves
// the thread unnamed, so the name is cut to fit first. Answers whether the name was set.
bool set_current_thread_name(std::string_view name);

}  // namespace corvane::util
