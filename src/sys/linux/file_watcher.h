// A file-change notification service on inotify: directories are watched (not
// recursively), and a handler receives each event, or each failure of the service, on the
// service's own thread, one at a time.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace corvane {

struct FileEvent {
  enum class Kind {
    Any,     // something happened to the paths
    Access,  // opened, read or closed
    Create,
    Modify,  // data, metadata, or the name (see `renamed`)
    Remove,
    Other,
  };
  Kind kind = Kind::Any;
  // With Modify: the paths were renamed (moved from or to them, or a watched directory
  // itself was moved).
  bool renamed = false;
  // The paths the event names: a watched directory joined with an entry's name, or the
  // watched directory itself.
  std::vector<std::string> paths;
  // Events were lost; whatever is watched must be looked at again.
  bool rescan = false;
};

class FileWatcher {
 public:
  // An event, or a failure of the service while it runs.
  using Handler = std::function<void(const std::expected<FileEvent, std::error_code>&)>;

  // Starts the service and its thread ("corvane-inotify"). The handler runs on that thread.
  static std::expected<std::unique_ptr<FileWatcher>, std::error_code> create(Handler handler);

  // Stops the service: no event is delivered after this returns, and the handler is
  // released. Waits for a handler that is running.
  ~FileWatcher();

  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches the entries of the directory `dir` (not its subdirectories) and the directory
  // itself (removed, moved away).
  std::expected<void, std::error_code> watch_directory(const std::string& dir);

 private:
  struct State;
  explicit FileWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvane
