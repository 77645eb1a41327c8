// Calling the PAC host functions from tests the way the script engine does.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "pac/hostfn.h"

namespace corvane::pac {

inline std::string show(const HostValue& v) {
  struct {
    std::string operator()(JsUndefined) const { return "undefined"; }
    std::string operator()(JsNull) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const {
      std::string s = std::to_string(d);
      s.erase(s.find_last_not_of('0') + 1);
      if (!s.empty() && s.back() == '.') s.pop_back();
      return s;
    }
    std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
  } visitor;
  return std::visit(visitor, v);
}

inline void PrintTo(const HostValue& v, std::ostream* os) { *os << show(v); }

// The script passed `args` (already texts: none of them throws on conversion).
inline HostValue call_host(std::string_view name, std::vector<std::string> args, const PacPolicy& policy = {}) {
  const HostFunction* fn = find_host_function(name);
  if (fn == nullptr) {
    ADD_FAILURE() << "no host function " << name;
    return JsUndefined{};
  }
  if (std::optional<HostValue> early = answer_before_conversion(*fn, args.size())) return *early;
  args.resize(arguments_to_convert(*fn, args.size()));
  return fn->call(args, policy);
}

}  // namespace corvane::pac
