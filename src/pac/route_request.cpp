/*
 * Answers a caller's routing request. route_request parses the URL text, sends Direct and Manual
 * modes to route_mode and sends a hostless URL direct. Otherwise it either evaluates a PAC script
 * through evaluate or returns pending's account of what the PAC mode still needs. evaluate maps
 * the three outcomes of route_mode_with_pac onto RouteFailure: no answer becomes WaitAbandoned, an
 * error passes through, and steps come tagged Quickjs. Every other answer is tagged None.
 */
#include "pac/route_request.h"

#include <utility>

#include "pac/route.h"
#include "pac/route_with_pac.h"

namespace corvane {

namespace {

// Auto evaluates exactly like Quickjs; None and Native never run a script here.
bool runs_scripts(PacEngine engine) { return engine == PacEngine::Quickjs || engine == PacEngine::Auto; }

// What a PAC mode answers when nothing is evaluated.
RouteResult pending(const ProxyMode& mode) {
  // Reached only after Direct and Manual are handled, so any mode that is neither Pac nor
  // PacInline answers Wpad.
  if (const auto* pac = std::get_if<ProxyMode::Pac>(&mode.value)) {
    return RouteResult{RouteResult::Pac{std::string(pac->url.href())}, PacEngine::None};
  }
  if (const auto* stored = std::get_if<ProxyMode::PacInline>(&mode.value)) {
    return RouteResult{RouteResult::PacInline{stored->script}, PacEngine::None};
  }
  return RouteResult{RouteResult::Wpad{}, PacEngine::None};
}

// Runs the caller's script, or with none the mode's stored one.
std::expected<RouteResult, RouteFailure> evaluate(const ProxyMode& mode, const Url& url,
                                                  const std::optional<std::string>& script, const PacPolicy& policy,
                                                  const pac::WaitCheck& check) {
  // A view into the caller's string, which outlives the whole call.
  std::optional<std::string_view> given;
  if (script) given = *script;
  std::optional<std::expected<std::vector<RouteStep>, Error>> steps =
      pac::route_mode_with_pac(mode, url, given, policy, check);
  // An empty outer optional means the check gave the wait up.
  if (!steps) return std::unexpected(pac::WaitAbandoned{});
  if (!*steps) return std::unexpected(std::move(steps->error()));
  return RouteResult{std::move(**steps), PacEngine::Quickjs};
}

}  // namespace

std::string_view to_string(PacEngine engine) {
  switch (engine) {
    case PacEngine::None:
      return "none";
    case PacEngine::Native:
      return "native";
    case PacEngine::Quickjs:
      return "quickjs";
    case PacEngine::Auto:
      return "auto";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to PacEngine.
  return "none";
}

std::expected<RouteResult, RouteFailure> route_request(const ProxyMode& mode, std::string_view url_text,
                                                       const RouteOptions& options, const pac::WaitCheck& check) {
  std::expected<Url, UrlError> url = Url::parse(url_text);
  if (!url) return std::unexpected(url.error());

  // Tested before the host, so under Manual even a hostless URL goes through route_mode.
  if (std::holds_alternative<ProxyMode::Direct>(mode.value) || std::holds_alternative<ProxyMode::Manual>(mode.value)) {
    std::expected<std::vector<RouteStep>, Error> steps = route_mode(mode, *url);
    if (!steps) return std::unexpected(std::move(steps.error()));
    return RouteResult{std::move(*steps), PacEngine::None};
  }

  // Nothing to resolve: the host check comes before any look at the engine or the script.
  if (url->host_text().empty()) return RouteResult{std::vector<RouteStep>{RouteStep::direct()}, PacEngine::None};

  // A script with engine None matches neither branch and falls to pending, so the script is
  // ignored: a Pac mode answers Pac with its URL.
  if (options.script) {
    if (options.engine == PacEngine::Native) return std::unexpected(Error{errors::PacEngineUnavailable{}});
    if (runs_scripts(options.engine)) return evaluate(mode, *url, options.script, options.policy, check);
  } else if (std::holds_alternative<ProxyMode::PacInline>(mode.value) && runs_scripts(options.engine)) {
    // nullopt makes route_mode_with_pac take the script the PacInline mode stores; a Pac mode
    // without a caller's script never evaluates and gets the pending answer.
    return evaluate(mode, *url, std::nullopt, options.policy, check);
  }
  return pending(mode);
}

}  // namespace corvane
