#include "bypass/domain_labels.h"

#include <string>
#include <variant>

#include "util/unicode.h"
#include "util/url.h"

namespace corvane {

namespace {

// A label is converted in the context of a fixed ASCII top-level label, so the parser
// sees a domain (never a number that would read as an IPv4 address) and a label that is
// a valid name on its own comes back unchanged apart from the mapping.
constexpr std::string_view kAnchor = ".a";

std::optional<std::string> label_to_ascii(std::string_view label) {
  if (label.find('*') != std::string_view::npos) return std::nullopt;
  std::string probe;
  probe.reserve(label.size() + kAnchor.size());
  probe.append(label);
  probe.append(kAnchor);
  auto host = parse_url_host(probe);
  if (!host) return std::nullopt;
  auto* domain = std::get_if<std::string>(&host->value);
  if (domain == nullptr || !domain->ends_with(kAnchor)) return std::nullopt;
  domain->resize(domain->size() - kAnchor.size());
  return std::move(*domain);
}

}  // namespace

std::optional<std::string> labels_to_ascii(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (unicode::is_ascii(label)) {
      out.append(label);
    } else {
      auto converted = label_to_ascii(label);
      if (!converted) return std::nullopt;
      out.append(*converted);
    }
    if (dot == std::string_view::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  return out;
}

}  // namespace corvane
