// parse_pac_result on any text: 1 to 64 steps, none repeated, none with credentials, every
// proxy step with an endpoint; or PacInvalidResult. No piece of a planted password shows
// in the steps' renderings and proxy URLs, nor in the error text when the password can be
// told from the words around it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "pac/pac_result.h"
#include "route_step.h"
#include "util/unicode.h"
#include "../tests/util/message_can_tell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  // A password cannot reach across entries: each is read on its own.
  const fuzz::Input input = fuzz::read_input(data, size, {.password_excludes = ";\n\r", .prefix_excludes = ""});

  const auto steps = pac::parse_pac_result(input.text);
  if (!steps) {
    const Error& error = steps.error();
    if (!error.get<errors::PacInvalidResult>()) fuzz::fail("error variant", debug_string(error));
    // The result is shown as a message, which keeps its words: it hides every password
    // that can be told from the words around it.
    if (testing::message_can_tell(input.password)) {
      fuzz::check_shown(input, error.to_string(), "error text");
      fuzz::check_shown(input, debug_string(error), "debug rendering of the error");
    }
    if (unicode::count_chars(error.get<errors::PacInvalidResult>()->result) > 257) {
      fuzz::fail("PacInvalidResult", "result longer than 257 characters");
    }
    return 0;
  }
  if (steps->empty() || steps->size() > pac::kMaxPacResultSteps) {
    fuzz::fail("steps", std::to_string(steps->size()) + " steps");
  }
  for (std::size_t i = 0; i < steps->size(); ++i) {
    const RouteStep& step = (*steps)[i];
    const std::string shown = debug_string(step);
    if ((step.kind == RouteStep::Kind::Direct) != !step.endpoint) fuzz::fail("step without endpoint", shown);
    if (step.endpoint && step.endpoint->auth) fuzz::fail("step with credentials", shown);
    if (step.endpoint && step.endpoint->port == 0) fuzz::fail("step with port 0", shown);
    fuzz::check_shown(input, shown, "debug rendering of a step");
    if (const auto url = RouteStep::to_url(step)) fuzz::check_shown(input, url->href(), "proxy URL of a step");
    for (std::size_t j = 0; j < i; ++j) {
      if ((*steps)[j] == step) fuzz::fail("repeated step", shown);
    }
  }
  return 0;
}
