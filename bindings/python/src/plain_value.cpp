/*
 * Turns a ProxyConfig into a PlainValue tree with fixed string keys. snapshot_to_value lists each
 * source with its mode, along with the fallbacks and the collected rejections. mode_to_value
 * dispatches on the mode variant through ModeToValue, and a manual mode goes on through
 * proxies_to_value, proxy_entry_to_value and bypass_to_value. Only C++ data is built here, so no
 * Python object is touched.
 */
#include "plain_value.h"

#include <string_view>
#include <utility>

#include "rejected_text.h"

namespace corvane::py {

namespace {

PlainValue null() { return PlainValue{PlainValue::Null{}}; }
PlainValue boolean(bool b) { return PlainValue{b}; }
PlainValue integer(std::int64_t i) { return PlainValue{i}; }
PlainValue text(std::string s) { return PlainValue{std::move(s)}; }
PlainValue text(std::string_view s) { return PlainValue{std::string(s)}; }
// Without this overload a string literal would match both the std::string and the string_view
// overloads, and the call would be ambiguous.
PlainValue text(const char* s) { return text(std::string_view(s)); }

// Takes the vector by value so callers can move theirs in; each string is then moved into the
// list.
PlainValue text_list(std::vector<std::string> texts) {
  PlainValue::List list;
  list.reserve(texts.size());
  for (std::string& t : texts) list.push_back(text(std::move(t)));
  return PlainValue{std::move(list)};
}

// Each rejection appears only as the text that rejected_text gives it.
PlainValue rejected_list(const std::vector<RejectedValue>& values) {
  PlainValue::List list;
  list.reserve(values.size());
  for (const RejectedValue& value : values) list.push_back(text(rejected_text(value)));
  return PlainValue{std::move(list)};
}

std::string_view scheme_name(ProxyScheme s) {
  switch (s) {
    case ProxyScheme::Http:
      return "http";
    case ProxyScheme::Https:
      return "https";
    case ProxyScheme::Socks4:
      return "socks4";
    case ProxyScheme::Socks4a:
      return "socks4a";
    case ProxyScheme::Socks5:
      return "socks5";
    case ProxyScheme::Socks5h:
      return "socks5h";
  }
  std::unreachable();
}

PlainValue endpoint_to_value(const ProxyEndpoint& endpoint) {
  const std::optional<ProxyAuth>& auth = endpoint.auth;
  // The password text is shown only when its state is Present. With auth and any other state,
  // password is null but password_state still names the state; with no auth, username, password
  // and password_state are all null.
  const bool has_password = auth && auth->password.state == PasswordState::Present;
  return PlainValue{PlainValue::Map{
      {"kind", text("use")},
      {"scheme", endpoint.scheme_hint ? text(scheme_name(*endpoint.scheme_hint)) : null()},
      {"host", text(to_string(endpoint.host))},
      {"port", integer(endpoint.port)},
      {"username", auth ? text(auth->username) : null()},
      {"password", has_password ? text(auth->password.text) : null()},
      {"password_state", auth ? text(to_string(auth->password.state)) : null()},
  }};
}

PlainValue proxies_to_value(const PerScheme& per_scheme) {
  PlainValue::Map proxies;
  // Iterating kAllProxyKinds rather than the map gives the keys the order of that list. A kind
  // missing from per_scheme is left out and is not shown as disabled.
  for (ProxyKind kind : kAllProxyKinds) {
    auto found = per_scheme.find(kind);
    if (found != per_scheme.end()) proxies.push_back({std::string(to_string(kind)), proxy_entry_to_value(found->second)});
  }
  return PlainValue{std::move(proxies)};
}

PlainValue bypass_to_value(const BypassRules& bypass) {
  PlainValue::List patterns;
  patterns.reserve(bypass.patterns.size());
  for (const BypassPattern& pattern : bypass.patterns) patterns.push_back(text(to_string(pattern)));
  return PlainValue{PlainValue::Map{
      {"patterns", PlainValue{std::move(patterns)}},
      {"implicit", text(to_string(bypass.implicit))},
      {"exclude_simple_hostnames", boolean(bypass.exclude_simple_hostnames)},
      {"reversed_exceptions", boolean(bypass.reversed_exceptions)},
      {"require_explicit_port", boolean(bypass.require_explicit_port)},
      {"ipv4_mapped_as_ipv4", boolean(bypass.ipv4_mapped_as_ipv4)},
      {"strip_trailing_dot", boolean(bypass.strip_trailing_dot)},
      {"rejected", rejected_list(bypass.rejected)},
  }};
}

// One overload per mode alternative. std::visit does not compile unless every alternative has one,
// so a new mode needs a case here.
struct ModeToValue {
  PlainValue operator()(const ProxyMode::Direct&) const { return PlainValue{PlainValue::Map{{"kind", text("direct")}}}; }
  PlainValue operator()(const ProxyMode::Manual& m) const {
    return PlainValue{PlainValue::Map{
        {"kind", text("manual")},
        {"proxies", proxies_to_value(m.per_scheme)},
        {"bypass", bypass_to_value(m.bypass)},
        {"rejected", rejected_list(m.rejected)},
    }};
  }
  PlainValue operator()(const ProxyMode::Pac& m) const {
    return PlainValue{PlainValue::Map{
        {"kind", text("pac")},
        {"url", text(m.url.href())},
        {"rejected", rejected_list(m.rejected)},
    }};
  }
  PlainValue operator()(const ProxyMode::PacInline& m) const {
    return PlainValue{PlainValue::Map{
        {"kind", text("pac-inline")},
        {"script", text(m.script)},
        {"rejected", rejected_list(m.rejected)},
    }};
  }
  PlainValue operator()(const ProxyMode::WpadAutoDetect&) const {
    return PlainValue{PlainValue::Map{{"kind", text("wpad")}}};
  }
};

}  // namespace

PlainValue proxy_entry_to_value(const ProxySetting& setting) {
  // An endpoint is checked before a rejection; a setting with neither is shown as disabled.
  if (const ProxyEndpoint* endpoint = setting.endpoint()) return endpoint_to_value(*endpoint);
  if (const RejectedValue* rejected = setting.rejected()) {
    return PlainValue{PlainValue::Map{{"kind", text("unusable")}, {"rejected", text(rejected_text(*rejected))}}};
  }
  return PlainValue{PlainValue::Map{{"kind", text("disabled")}}};
}

PlainValue mode_to_value(const ProxyMode& mode) { return std::visit(ModeToValue{}, mode.value); }

// os_readable is copied through as given and is not derived from config.
PlainValue snapshot_to_value(const ProxyConfig& config, bool os_readable) {
  PlainValue::List sources;
  sources.reserve(config.sources.size());
  // Sources keep the order of config.sources, each as {"source", "mode"}.
  for (const SourceEntry& entry : config.sources) {
    sources.push_back(PlainValue{PlainValue::Map{
        {"source", text(name(entry.source))},
        {"mode", mode_to_value(entry.mode)},
    }});
  }
  std::vector<std::string> fallbacks;
  fallbacks.reserve(config.fallbacks.size());
  for (Source source : config.fallbacks) fallbacks.push_back(to_string(source));
  // The key order here is the one documented in the header, so the two must change together.
  return PlainValue{PlainValue::Map{
      {"mode", mode_to_value(config.effective)},
      {"sources", PlainValue{std::move(sources)}},
      {"fallbacks", text_list(std::move(fallbacks))},
      {"rejected", text_list(collect_rejected(config))},
      {"os_readable", boolean(os_readable)},
  }};
}

}  // namespace corvane::py
