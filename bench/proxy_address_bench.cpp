#include <benchmark/benchmark.h>

#include <string_view>

#include "proxy_endpoint.h"

namespace {

void parse_each(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    auto result = corvane::ProxyEndpoint::parse(text, 8080);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK_CAPTURE(parse_each, bare_domain, std::string_view("proxy.corp.lan"));
BENCHMARK_CAPTURE(parse_each, host_port, std::string_view("proxy.corp.lan:3128"));
BENCHMARK_CAPTURE(parse_each, http_url, std::string_view("http://proxy.corp.lan:3128/"));
BENCHMARK_CAPTURE(parse_each, credentials, std::string_view("http://alice:s3cr%40t@proxy.corp.lan:3128"));
BENCHMARK_CAPTURE(parse_each, socks_ipv4, std::string_view("socks5h://10.0.0.1:1080"));
BENCHMARK_CAPTURE(parse_each, ipv6, std::string_view("[2001:db8::1]:8080"));
BENCHMARK_CAPTURE(parse_each, idn, std::string_view("https://b\xC3\xBC" "cher.example:8443"));
BENCHMARK_CAPTURE(parse_each, failing_port, std::string_view("http://alice:s3cret@proxy.corp.lan:99999"));

}  // namespace
