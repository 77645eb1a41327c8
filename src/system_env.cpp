/*
 * Copies a null-terminated block of "NAME=value" entries either into SystemEnv's map or into a
 * list of UTF-8 pairs; both split each entry at its first '=' and skip entries without one.
 */
#include "system_env.h"

#include <unistd.h>  // environ

#include "util/unicode.h"

namespace corvane {

namespace {

struct RawEntry {
  std::string_view name;
  std::string_view value;
};

// "NAME=value" split at the first '='; an entry without '=' defines nothing.
std::optional<RawEntry> split_entry(const char* entry) {
  const std::string_view text(entry);
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // Example: "A=b=c" gives name "A" and value "b=c"; "=x" gives an empty name.
  return RawEntry{text.substr(0, eq), text.substr(eq + 1)};
}

template <class Visit>
void for_each_entry(const char* const* envp, Visit visit) {
  if (!envp) return;
  for (; *envp; ++envp) {
    if (auto e = split_entry(*envp)) visit(*e);
  }
}

}  // namespace

SystemEnv SystemEnv::capture() { return from_block(environ); }

SystemEnv SystemEnv::from_block(const char* const* envp) {
  SystemEnv env;
  // try_emplace leaves an existing name untouched, so a later duplicate never replaces the first
  // definition.
  for_each_entry(envp, [&env](const RawEntry& e) { env.vars_.try_emplace(std::string(e.name), e.value); });
  return env;
}

std::optional<std::string> SystemEnv::get(std::string_view name) const {
  // The transparent hash and equal_to<> let a string_view be looked up without building a string
  // key.
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::vector<EnvVar> process_env_pairs() { return env_pairs_from_block(environ); }

std::vector<EnvVar> env_pairs_from_block(const char* const* envp) {
  std::vector<EnvVar> pairs;
  // Unlike from_block, every duplicate name is kept here, in block order.
  for_each_entry(envp, [&pairs](const RawEntry& e) {
    if (!unicode::is_valid_utf8(e.name)) return;
    pairs.emplace_back(std::string(e.name), unicode::to_valid_utf8_lossy(e.value));
  });
  return pairs;
}

}  // namespace corvane
