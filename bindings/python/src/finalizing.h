// The interpreter-exit flag: set once the main interpreter begins to shut down, never reset.
#pragma once

namespace corvane::py {

// Whether the exit hook has run in the main interpreter; callback threads test it before
// they attach to the interpreter and make no call once it is set.
bool interpreter_finalizing();

}  // namespace corvane::py
