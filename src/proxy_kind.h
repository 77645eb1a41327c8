// The kinds of URL a manual configuration sets a proxy for, and the schemes a proxy
// address may be written with.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace corvane {

// In walking and printing order. `All` covers every kind without a setting of its own.
enum class ProxyKind : std::uint8_t { Http, Https, Ftp, Socks, All };

inline constexpr std::array<ProxyKind, 5> kAllProxyKinds = {ProxyKind::Http, ProxyKind::Https, ProxyKind::Ftp,
                                                            ProxyKind::Socks, ProxyKind::All};

// "http", "https", "ftp", "socks", "all".
std::string_view to_string(ProxyKind k);
// "Http", "Https", "Ftp", "Socks", "All".
std::string_view debug_name(ProxyKind k);

enum class ProxyScheme : std::uint8_t { Http, Https, Socks4, Socks4a, Socks5, Socks5h };

// "Http", ..., "Socks5h".
std::string_view debug_name(ProxyScheme s);

}  // namespace corvane
