// Bypass list parsing and matching.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "bypass/bypass_rules.h"
#include "pac/route.h"
#include "proxy_mode.h"
#include "util/url.h"

namespace corvane {
namespace {

// A list with `n` entries: names, leading-dot suffixes, address blocks, wildcards,
// addresses with ports, and, when `with_refused`, a few entries that are refused.
std::string no_proxy_list(int n, bool with_refused) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    const std::string k = std::to_string(i);
    switch (i % 6) {
      case 0:
        text += "host" + k + ".corp.example";
        break;
      case 1:
        text += ".dept" + k + ".example.org";
        break;
      case 2:
        text += "10." + std::to_string(i % 256) + ".0.0/16";
        break;
      case 3:
        text += "*.build" + k + "*.example.net";
        break;
      case 4:
        text += "192.168." + std::to_string(i % 256) + ".1:8080";
        break;
      default:
        text += with_refused && i % 12 == 5 ? "bad entry" + k : "svc" + k + ".internal:443";
        break;
    }
  }
  return text;
}

void BM_ParseNoProxy1000(benchmark::State& state) {
  const std::string text = no_proxy_list(1000, true);
  for (auto _ : state) {
    BypassRules rules = parse_no_proxy(text);
    benchmark::DoNotOptimize(rules);
  }
}
BENCHMARK(BM_ParseNoProxy1000)->Unit(benchmark::kMicrosecond);

const std::vector<std::string>& sample_urls() {
  static const std::vector<std::string> urls = {
      "https://www.python.org/downloads/",  // no pattern matches: the whole list is scanned
      "http://host0.corp.example/x",        // the first entry, reached last
      "http://10.8.2.1:8080/",              // an address block in the middle
      "https://a.build45b.example.net/",    // a wildcard
      "http://[2001:db8::1]/",              // an IPv6 host, no match
  };
  return urls;
}

// Rules of 50 patterns, every entry accepted.
BypassRules fifty_patterns() { return parse_no_proxy(no_proxy_list(50, false)); }

void BM_MatchesUrl50(benchmark::State& state) {
  const BypassRules rules = fifty_patterns();
  state.counters["patterns"] = static_cast<double>(rules.patterns.size());
  const auto url = Url::parse(sample_urls()[static_cast<std::size_t>(state.range(0))]).value();
  state.SetLabel(std::string(url.href()));
  for (auto _ : state) benchmark::DoNotOptimize(rules.matches_url(url));
}
BENCHMARK(BM_MatchesUrl50)->DenseRange(0, 4);

void BM_RouteMode50(benchmark::State& state) {
  const ProxyEndpoint proxy{ProxyScheme::Http, Host{std::string("proxy.corp.example")}, 3128, std::nullopt};
  const ProxyMode mode{ProxyMode::Manual{{{ProxyKind::Http, ProxySetting::use(proxy)},
                                          {ProxyKind::All, ProxySetting::use(proxy)}},
                                         fifty_patterns(),
                                         {}}};
  state.counters["patterns"] = static_cast<double>(mode.as_manual()->bypass.patterns.size());
  const auto url = Url::parse(sample_urls()[static_cast<std::size_t>(state.range(0))]).value();
  state.SetLabel(std::string(url.href()));
  for (auto _ : state) {
    auto route = route_mode(mode, url);
    benchmark::DoNotOptimize(route);
  }
}
BENCHMARK(BM_RouteMode50)->DenseRange(0, 4);

}  // namespace
}  // namespace corvane
