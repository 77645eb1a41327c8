// Masking cost on ordinary URLs and on texts full of '@'.
#include <benchmark/benchmark.h>

#include <string>

#include "util/redact.h"
#include "util/sanitize.h"

namespace {

// One password holding n '@': every '@' but the last is passed over.
std::string password_of_ats(std::size_t n) {
  std::string text = "http://user:";
  for (std::size_t i = 0; i < n; ++i) text += "p@";
  return text + "proxy.example:3128";
}

// n user-information parts, each closed by its own '@'.
std::string many_parts(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "u:pw@h ";
  return text;
}

// n bare '@' in a row: no separator anywhere.
std::string bare_ats(std::size_t n) { return std::string(n, '@'); }

constexpr const char* kTypicalUrl = "http://alice:s3cr3t-passw0rd@proxy.corp.example:3128/";

void BM_RedactUserinfo_TypicalUrl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::redact_userinfo(kTypicalUrl));
}
BENCHMARK(BM_RedactUserinfo_TypicalUrl);

void BM_Redact_TypicalUrl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::redact(kTypicalUrl));
}
BENCHMARK(BM_Redact_TypicalUrl);

void BM_SanitizeMessage_TypicalUrl(benchmark::State& state) {
  const std::string message = std::string("could not reach ") + kTypicalUrl + ": connection refused";
  for (auto _ : state) benchmark::DoNotOptimize(corvane::sanitize_message(message));
}
BENCHMARK(BM_SanitizeMessage_TypicalUrl);

template <std::string (*Make)(std::size_t)>
void BM_RedactUserinfo_Ats(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvane::redact_userinfo(text));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RedactUserinfo_Ats<password_of_ats>)->RangeMultiplier(4)->Range(1 << 10, 100'000)->Complexity();
BENCHMARK(BM_RedactUserinfo_Ats<many_parts>)->RangeMultiplier(4)->Range(1 << 10, 100'000)->Complexity();
BENCHMARK(BM_RedactUserinfo_Ats<bare_ats>)->RangeMultiplier(4)->Range(1 << 10, 100'000)->Complexity();

template <std::string (*Make)(std::size_t)>
void BM_Redact_Ats(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvane::redact(text));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Redact_Ats<password_of_ats>)->Arg(100'000);
BENCHMARK(BM_Redact_Ats<many_parts>)->Arg(100'000);
BENCHMARK(BM_Redact_Ats<bare_ats>)->Arg(100'000);

void BM_SanitizeMessage_ManyParts(benchmark::State& state) {
  const std::string text = many_parts(100'000);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::sanitize_message(text));
}
BENCHMARK(BM_SanitizeMessage_ManyParts);

}  // namespace
