/*
 * Sets up a FileWatcher over the kioslaverc directories that exist and turns its events into
 * trigger signals for the backend thread. watch_kioslaverc_dirs keeps only the directories that
 * exist. It builds one KioslavercHandlerState, whose died flag and live counter are also handed
 * back in the KioslavercFileWatch, and then registers each kept directory. on_kioslaverc_event
 * runs once per event. When a watched directory is removed, it lowers the live counter and sets
 * died. Watcher errors, rescans and events that name a file called kioslaverc each send a signal.
 */
#include "sys/linux/kioslaverc_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <format>
#include <string_view>
#include <utility>

#include "sys/linux/kde.h"
#include "util/unicode.h"

namespace corvane {

namespace {

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path reduced to the components that count for equality: "." and the empty components
// of repeated or trailing separators are dropped.
std::string reduced_path(std::string_view path) {
  // Example: "/a//b/./c/" reduces to "/a/b/c", "./x" to "x", and "/" alone stays "/", so spellings
  // of one directory compare equal.
  std::string out;
  if (path.starts_with('/')) out += '/';
  bool first = true;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") {
      if (!first) out += '/';
      out += part;
      first = false;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Only the last component is compared, so "dir/kioslaverc" matches while "dir/kioslaverc.lock" and
// "dir/kioslaverc/" do not; the last of these ends in an empty component.
bool names_kioslaverc(std::string_view path) {
  const auto slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == "kioslaverc";
}

// Never waits, and the try_send result is dropped.
void send_now(TriggerSender& trigger) { (void)trigger.try_send(util::Signal{}); }

}  // namespace

void on_kioslaverc_event(KioslavercHandlerState& state, const std::expected<FileEvent, std::error_code>& event) {
  // An error from the watcher carries no path to judge, so it always asks for a re-read.
  if (!event) {
    send_now(state.trigger);
    return;
  }
  const FileEvent& e = *event;
  using Kind = FileEvent::Kind;
  // A rename reported as Modify can move a watched directory away just as a Remove does.
  if (e.kind == Kind::Remove || (e.kind == Kind::Modify && e.renamed)) {
    std::size_t removed = 0;
    for (const std::string& path : e.paths) {
      // Both sides are reduced, so an event for "/etc/xdg" removes a watched entry spelled
      // "/etc/xdg/".
      const std::string reduced = reduced_path(path);
      removed += static_cast<std::size_t>(std::erase_if(
          state.watched_dirs, [&](const std::string& dir) { return reduced_path(dir) == reduced; }));
    }
    // When none of the paths was a watched directory, a removed or renamed file inside one falls
    // through to the checks below.
    if (removed > 0) {
      // fetch_sub returns the count before the subtraction; with 2 live watches and 1 removed,
      // left is 1.
      const std::size_t left = state.live_watches->fetch_sub(removed) - removed;
      // died is stored with release order before the signal, so the backend's acquire load after
      // waking sees it.
      state.died->store(true, std::memory_order_release);
      if (left != 0) {
        send_now(state.trigger);
      } else {
        // The last signal must not be lost: the backend learns from it that no directory is
        // left. A receiver that is gone ends the wait.
        (void)state.trigger.send(util::Signal{});
      }
      return;
    }
  }
  // A rescan means events were lost, so the file may have changed unseen.
  if (e.rescan) {
    send_now(state.trigger);
    return;
  }
  // Access and Other events cannot change a file's contents.
  if (e.kind == Kind::Access || e.kind == Kind::Other) return;
  if (std::ranges::any_of(e.paths, [](const std::string& p) { return names_kioslaverc(p); })) {
    send_now(state.trigger);
  }
}

std::expected<std::optional<KioslavercFileWatch>, Error> watch_kioslaverc_dirs(
    TriggerSender trigger, const std::vector<std::string>& dirs) {
  // The first entry is the highest-priority directory; if it is absent at the start, died begins
  // true so the fallback is reported on the first reading.
  const bool first_missing = dirs.empty() || !is_directory(dirs.front());
  std::vector<std::string> kept;
  for (const std::string& dir : dirs) {
    if (is_directory(dir)) kept.push_back(dir);
  }
  // With nothing to watch, the trigger sender is dropped along with the argument.
  if (kept.empty()) return std::nullopt;

  // died and live are shared by the handler state and the returned watch; the counter starts at
  // the number of kept directories.
  auto died = std::make_shared<std::atomic<bool>>(first_missing);
  auto live = std::make_shared<std::atomic<std::size_t>>(kept.size());
  // kept is copied into the state because it is still iterated below.
  auto state = std::make_shared<KioslavercHandlerState>(
      KioslavercHandlerState{std::move(trigger), kept, died, live});
  // The callback holds the state by shared_ptr, so the state lives as long as the watcher keeps
  // the callback.
  auto watcher = FileWatcher::create(
      [state](const std::expected<FileEvent, std::error_code>& event) { on_kioslaverc_event(*state, event); });
  if (!watcher) return std::unexpected(Error::io("creating the kioslaverc watcher", watcher.error()));
  // A failure on any directory returns its error, and the watcher created above is destroyed along
  // with its handler.
  for (const std::string& dir : kept) {
    if (auto watched = (*watcher)->watch_directory(dir); !watched) {
      return std::unexpected(Error::io(
          std::format("watching {} for kioslaverc", unicode::to_valid_utf8_lossy(dir)), watched.error()));
    }
  }
  return KioslavercFileWatch{std::move(*watcher), std::move(died), std::move(live)};
}


std::expected<std::optional<KioslavercFileWatch>, Error> watch_kioslaverc(TriggerSender trigger,
                                                                           const SystemEnv& env) {
  return watch_kioslaverc_dirs(std::move(trigger), kioslaverc_dirs(env));
}

}  // namespace corvane
