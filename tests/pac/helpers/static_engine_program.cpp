// A program with the script engine linked statically into it, as a build against the
// engine's static library would make corvane. The engine's code then lies in the program,
// next to the program's own: the stop from outside must call itself unavailable, and leave
// the program's own memory functions as they are. Exits 0 when it did, else a code that
// names what went wrong.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "pac/pac_engine.h"
#include "pac/pac_engine_imports.h"
#include "pac/pac_stop.h"

int main() {
  using namespace corvane::pac;
  const auto answer = run_pac_script("function FindProxyForURL() { return 'DIRECT'; }", "http://example.com/",
                                     "example.com", {}, std::chrono::steady_clock::now() + std::chrono::minutes(1));
  if (!answer || answer->size() != 1) {
    std::fputs("the script did not run\n", stderr);
    return 1;
  }
  if (stop_available() || engine_code_range()) {
    std::fputs("the stop calls itself available\n", stderr);
    return 2;
  }
  // Read through the program's own import slot for memcpy, after the stop's set-up.
  void* (*volatile copy)(void*, const void*, std::size_t) = &std::memcpy;
  if (copy == &piecewise_memcpy) {
    std::fputs("the program's memcpy was diverted\n", stderr);
    return 3;
  }
  return 0;
}
