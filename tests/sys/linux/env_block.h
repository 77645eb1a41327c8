// A SystemEnv made from "NAME=value" entries, as a test's environment block.
#pragma once

#include <string>
#include <vector>

#include "system_env.h"

namespace corvane::testing {

inline SystemEnv env_of(const std::vector<std::string>& entries) {
  std::vector<const char*> block;
  block.reserve(entries.size() + 1);
  for (const auto& e : entries) block.push_back(e.c_str());
  block.push_back(nullptr);
  return SystemEnv::from_block(block.data());
}

}  // namespace corvane::testing
