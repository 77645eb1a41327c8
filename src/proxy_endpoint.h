// One proxy address: scheme hint, host, port and credentials.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "host.h"
#include "proxy_kind.h"

namespace corvane {

enum class PasswordState : std::uint8_t { Present, Absent, NotRead };

// "Present", "Absent", "NotRead".
std::string_view to_string(PasswordState s);

struct Password {
  PasswordState state = PasswordState::Absent;
  std::string text;  // only meaningful when Present

  static Password present(std::string t) { return Password{PasswordState::Present, std::move(t)}; }
  static Password absent() { return Password{}; }
  static Password not_read() { return Password{PasswordState::NotRead, {}}; }

  friend bool operator==(const Password& a, const Password& b) {
    return a.state == b.state && (a.state != PasswordState::Present || a.text == b.text);
  }
};

struct ProxyAuth {
  std::string username;
  Password password;

  // Copies the user name; the password is Present with a copy of the text when one is
  // given and Absent otherwise.
  static ProxyAuth create(std::string_view username, std::optional<std::string_view> password);

  friend bool operator==(const ProxyAuth&, const ProxyAuth&) = default;
};

struct ProxyEndpoint {
  std::optional<ProxyScheme> scheme_hint;
  Host host;
  std::uint16_t port = 0;
  std::optional<ProxyAuth> auth;

  // Reads a proxy address: "[scheme://][user[:password]@]host[:port][/path...]". A port
  // that is not written comes from the scheme (http 80, https 443, socks* 1080), or is
  // `default_port` when there is no scheme. Fails with InvalidProxyServer (the input kept
  // only in redacted form) or UnsupportedProxyScheme. Defined in proxy_address.cpp.
  static std::expected<ProxyEndpoint, Error> parse(std::string_view text, std::uint16_t default_port);

  friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;
};

// Never shows a password.
std::string debug_string(const ProxyAuth& a);
std::string debug_string(const ProxyEndpoint& e);

}  // namespace corvane
