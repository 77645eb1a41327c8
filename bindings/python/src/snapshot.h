// The class Snapshot: one reading of the proxy configuration.
#pragma once

#include <Python.h>

#include "proxy_config.h"

namespace corvane::py {

// What a snapshot holds; set once when it is made and never changed, so any thread may
// read it without a lock.
struct SnapshotValue {
  ProxyConfig config;
  bool os_readable = false;  // false when no store of the OS could be read at all
};

// The value of a Snapshot object; `self` must be a Snapshot.
const SnapshotValue& snapshot_value(PyObject* self);

// A new Snapshot around `value`; null with the failure set.
PyObject* new_snapshot(SnapshotValue value);

}  // namespace corvane::py
