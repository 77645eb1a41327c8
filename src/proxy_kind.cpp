/*
 * Maps ProxyKind and ProxyScheme values to their lower-case text and debug names, with one switch
 * per mapping.
 */
#include "proxy_kind.h"

namespace corvane {

std::string_view to_string(ProxyKind k) {
  switch (k) {
    case ProxyKind::Http: return "http";
    case ProxyKind::Https: return "https";
    case ProxyKind::Ftp: return "ftp";
    case ProxyKind::Socks: return "socks";
    case ProxyKind::All: return "all";
  }
  // Reached only for a value outside the enumerators, for example one cast from an out-of-range
  // byte; such a value falls back to the All text.
  return "all";
}

std::string_view debug_name(ProxyKind k) {
  switch (k) {
    case ProxyKind::Http: return "Http";
    case ProxyKind::Https: return "Https";
    case ProxyKind::Ftp: return "Ftp";
    case ProxyKind::Socks: return "Socks";
    case ProxyKind::All: return "All";
  }
  return "All";
}

std::string_view debug_name(ProxyScheme s) {
  switch (s) {
    case ProxyScheme::Http: return "Http";
    case ProxyScheme::Https: return "Https";
    case ProxyScheme::Socks4: return "Socks4";
    case ProxyScheme::Socks4a: return "Socks4a";
    case ProxyScheme::Socks5: return "Socks5";
    case ProxyScheme::Socks5h: return "Socks5h";
  }
  // Out-of-range scheme values render as Http.
  return "Http";
}

}  // namespace corvane
