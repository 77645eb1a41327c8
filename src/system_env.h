// The process environment: a raw copy taken once when a read or a watch starts, and
// its conversion to text pairs for the proxy-variable reader.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proxy_env.h"

namespace corvane {

// Variable names and values as the raw bytes of the environment, each name once (its
// first definition). Immutable after capture, so threads may share it.
class SystemEnv {
 public:
  // Copies the process environment.
  static SystemEnv capture();
  // Copies the environment block `envp` ("NAME=value" entries ending in a null pointer).
  static SystemEnv from_block(const char* const* envp);

  // An owned copy of the value of the variable named byte for byte `name`. A variable
  // set to the empty string gives an empty value, not none.
  std::optional<std::string> get(std::string_view name) const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> vars_;
};

// The process environment as text pairs, in its stored order: an entry whose name is not
// valid UTF-8 is left out; a value that is not valid UTF-8 has each ill-formed sequence
// replaced by U+FFFD (the proxy address parser then refuses it as not valid text).
std::vector<EnvVar> process_env_pairs();
// The same for the environment block `envp`.
std::vector<EnvVar> env_pairs_from_block(const char* const* envp);

}  // namespace corvane
