// The class Diagnostics: where a snapshot's answer came from.
#pragma once

#include <string>
#include <vector>

namespace corvane::py {

struct DiagnosticsValue {
  bool os_readable = false;
  std::vector<std::string> sources;    // source names, highest precedence first
  std::vector<std::string> fallbacks;  // sources left out
  std::vector<std::string> rejected;   // rejected-value texts
};

}  // namespace corvane::py
