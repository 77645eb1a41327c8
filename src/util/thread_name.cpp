/*
 * Names the calling thread through pthread_setname_np, cutting the name to 15 bytes first.
 */
#include "util/thread_name.h"

#include <pthread.h>

#include <string>

namespace corvane::util {

bool set_current_thread_name(std::string_view name) {
  constexpr std::size_t kKept = 15;
  const std::string cut(name.substr(0, kKept));
  return pthread_setname_np(pthread_self(), cut.c_str()) == 0;
}

}  // namespace corvane::util
