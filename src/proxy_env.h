// The proxy environment variables (http_proxy, https_proxy, ftp_proxy, all_proxy and
// no_proxy, each also in upper case) read into an environment layer.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bypass/bypass_rules.h"
#include "error.h"
#include "proxy_mode.h"
#include "rejected_value.h"
#include "util/wall_time.h"

namespace corvane {

// One variable as text: (name, value).
using EnvVar = std::pair<std::string, std::string>;

// The variables looked up by name; of several pairs with one name the first counts.
// Names compare byte for byte. The map is a view of the pairs it was built from: an
// environment holds a few dozen variables and a reading asks for about ten names, so a
// scan finds them sooner than building a hash table would.
class EnvMap {
 public:
  explicit EnvMap(std::span<const EnvVar> pairs) : pairs_(pairs) {}

  std::optional<std::string_view> get(std::string_view name) const;
  bool empty() const { return pairs_.empty(); }
  // Every pair, repeated names included, in the order given.
  std::span<const EnvVar> pairs() const { return pairs_; }

 private:
  std::span<const EnvVar> pairs_;
};

// The environment layer.
struct EnvConfig {
  WallTime captured_at;  // when the reading finished
  // Only Http, Https, Ftp and All occur, each Disabled or Use; a kind whose variable is
  // unset or unusable has no entry.
  PerScheme per_scheme;
  BypassRules bypass = BypassRules::for_dialect(BypassDialect::Env);
  std::vector<RejectedValue> rejected;  // unusable proxy values, in variable order

  // Direct when the layer sets no kind and rejected nothing; otherwise a Manual mode
  // with the layer's settings, bypass rules and rejected values.
  static ProxyMode to_mode(const EnvConfig& env);

  friend bool operator==(const EnvConfig&, const EnvConfig&) = default;
};

// The value of `name` (given in lower case), else of its ASCII upper-case form, else none.
std::optional<std::string_view> env_proxy_var(const EnvMap& map, std::string_view name);

// True for "http_proxy" in any ASCII case.
bool is_http_proxy_name(std::string_view name);

// Reads the proxy variables from `pairs`. Fails only with CgiHttpProxy: when a non-empty
// REQUEST_METHOD says this is a CGI request, an http_proxy-like variable may have been
// set by the client through a "Proxy:" request header, so nothing is read.
std::expected<EnvConfig, Error> read_proxy_env(std::span<const EnvVar> pairs);

}  // namespace corvane
