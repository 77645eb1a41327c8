// The call the callback thread makes for each delivery: converts the event, attaches to
// the interpreter and calls on_change(err, snapshot).
#pragma once

#include <memory>

#include "callback_cell.h"
#include "read_options.h"
#include "watch_core.h"

namespace corvane::py {

class OnChange {
 public:
  OnChange(std::shared_ptr<CallbackCell> cell, std::shared_ptr<const ReadOptions> options)
      : cell_(std::move(cell)), options_(std::move(options)) {}

  // Whether to go on: false once the interpreter is shutting down (no call is made then,
  // and the thread does not attach) or once the cell is empty. A configuration is layered
  // with the captured environment and passed as (None, snapshot); a failure as
  // (CorvaneError, None). What on_change raises goes to the unraisable hook.
  bool operator()(DispatchEvent event) const;

 private:
  std::shared_ptr<CallbackCell> cell_;
  std::shared_ptr<const ReadOptions> options_;
};

}  // namespace corvane::py
