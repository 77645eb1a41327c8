// The class Diagnostics: where a snapshot's answer came from.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "proxy_config.h"

namespace corvane::py {

// Its fields in declaration order, which the hash and the text form follow.
struct DiagnosticsValue {
  bool os_readable = false;
  std::vector<std::string> sources;    // source names, highest precedence first
  std::vector<std::string> fallbacks;  // sources left out
  std::vector<std::string> rejected;   // rejected-value texts

  // The diagnostics of one reading.
  static DiagnosticsValue of(const ProxyConfig& config, bool os_readable);

  friend bool operator==(const DiagnosticsValue&, const DiagnosticsValue&) = default;
};

// A new Diagnostics around `value`; null with the failure set.
PyObject* new_diagnostics(DiagnosticsValue value);

}  // namespace corvane::py
