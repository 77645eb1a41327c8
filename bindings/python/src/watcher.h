// The class Watcher: a running watch.
#pragma once

namespace corvane::py {

// What a watcher holds. The process id, the captured options, the callback cell and the
// shared watch core join it once the watch itself exists.
struct WatcherValue {};

}  // namespace corvane::py
