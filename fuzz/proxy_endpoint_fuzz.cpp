// ProxyEndpoint::parse on any text: a value or one of its two errors, and no piece of a
// planted password in the error's texts or the endpoint's rendering.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "proxy_endpoint.h"
#include "util/redact.h"
#include "util/unicode.h"

namespace {

constexpr std::uint16_t kDefaultPorts[] = {8080, 80, 0, 65535};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const fuzz::Input input = fuzz::read_input(data, size);
  const std::uint16_t default_port = kDefaultPorts[input.variant];

  const auto parsed = ProxyEndpoint::parse(input.text, default_port);
  if (parsed) {
    fuzz::check_shown(input, debug_string(*parsed), "debug rendering of the endpoint");
    return 0;
  }
  const Error& error = parsed.error();
  fuzz::check_shown(input, error.to_string(), "error text");
  fuzz::check_shown(input, debug_string(error), "debug rendering of the error");
  if (const auto* e = error.get<errors::InvalidProxyServer>()) {
    // The value is stored masked, exactly as redact gives it.
    if (e->input != redact(unicode::to_valid_utf8_lossy(input.text))) {
      fuzz::fail("InvalidProxyServer input", e->input);
    }
  } else if (!error.get<errors::UnsupportedProxyScheme>()) {
    fuzz::fail("error variant", debug_string(error));
  }
  return 0;
}
