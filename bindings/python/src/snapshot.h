// The class Snapshot: one reading of the proxy configuration.
#pragma once

namespace corvane::py {

// What a snapshot holds of its reading. The configuration itself joins `os_readable` here
// once the reading path exists.
struct SnapshotValue {
  bool os_readable = false;  // false when no store of the OS could be read at all
};

}  // namespace corvane::py
