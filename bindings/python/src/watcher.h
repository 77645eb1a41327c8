// The class Watcher: a running watch.
#pragma once

#include <Python.h>
#include <sys/types.h>

#include <memory>

#include "callback_cell.h"
#include "read_options.h"
#include "watch_core.h"

namespace corvane::py {

// Set by watch() and never changed.
struct WatcherValue {
  pid_t pid = 0;  // the process that called watch()
  std::shared_ptr<const ReadOptions> options;
  std::shared_ptr<CallbackCell> callback;
  std::shared_ptr<WatcherCore> core;
  bool os_readable = false;  // false: no store of the OS at all, and no watch state
};

// A new Watcher around `value`; null with the failure set.
PyObject* new_watcher(WatcherValue value);

}  // namespace corvane::py
