// A routing request from URL text to steps, and the proxy-URL text of a step.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "pac/route_request.h"
#include "proxy_mode.h"
#include "util/url.h"

namespace corvane {
namespace {

// 50 accepted entries: names, leading-dot suffixes, address blocks, wildcards.
std::string no_proxy_50() {
  std::string text;
  for (int i = 0; i < 50; ++i) {
    if (i > 0) text += ",";
    const std::string k = std::to_string(i);
    switch (i % 4) {
      case 0:
        text += "host" + k + ".corp.example";
        break;
      case 1:
        text += ".dept" + k + ".example.org";
        break;
      case 2:
        text += "10." + std::to_string(i) + ".0.0/16";
        break;
      default:
        text += "*.build" + k + "*.example.net";
        break;
    }
  }
  return text;
}

ProxyMode manual_50() {
  const ProxyEndpoint proxy{ProxyScheme::Http, Host{std::string("proxy.corp.example")}, 3128, std::nullopt};
  return ProxyMode{ProxyMode::Manual{
      {{ProxyKind::Http, ProxySetting::use(proxy)}, {ProxyKind::Https, ProxySetting::use(proxy)}},
      parse_no_proxy(no_proxy_50()),
      {}}};
}

const std::vector<std::string> kUrls = {
    "https://www.python.org/downloads/",  // proxied after the whole list
    "http://host0.corp.example/x",        // bypassed by the first entry
    "http://10.2.7.1:8080/",              // bypassed by an address block
    "https://a.build47b.example.net/",    // bypassed by a wildcard
};

void BM_RouteRequestManual50(benchmark::State& state) {
  const ProxyMode mode = manual_50();
  const RouteOptions options;
  const std::string& url = kUrls[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(url);
  for (auto _ : state) {
    auto result = route_request(mode, url, options);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RouteRequestManual50)->DenseRange(0, 3);

void BM_UrlParse(benchmark::State& state) {
  for (auto _ : state) {
    auto url = Url::parse(kUrls[0]);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_UrlParse);

void BM_StepToUrl(benchmark::State& state) {
  ProxyEndpoint proxy{ProxyScheme::Http, Host{std::string("proxy.corp.example")}, 3128, std::nullopt};
  if (state.range(0) == 1) proxy.auth = ProxyAuth{"user", Password::present("p@ss word")};
  const RouteStep step = RouteStep::via(RouteStep::Kind::Http, proxy);
  for (auto _ : state) {
    auto url = RouteStep::to_url(step);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_StepToUrl)->Arg(0)->Arg(1);

}  // namespace
}  // namespace corvane
