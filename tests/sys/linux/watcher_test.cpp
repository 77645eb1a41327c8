// The Linux watch backend with real things: kioslaverc files and inotify in temporary
// directories, real threads. The cases that start the GSettings subscription, or refuse one
// of the watch's threads, run the helper program in a process of their own (GLib keeps its
// settings backend per process).
#include "sys/linux/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sys/linux/read_linux.h"
#include "sys/linux/subprocess.h"
#include "watch_test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::TempDir;
using testing_support::threads_named;
using testing_support::write_file;

SystemEnv env_of(const std::vector<std::string>& entries) {
  std::vector<const char*> block;
  for (const auto& e : entries) block.push_back(e.c_str());
  block.push_back(nullptr);
  return SystemEnv::from_block(block.data());
}

// A KDE session whose kioslaverc directories are "user" and "sys" under `tmp` (created
// when `make_dirs`).
SystemEnv kde_session(const TempDir& tmp, bool make_dirs = true) {
  if (make_dirs) {
    fs::create_directories(tmp / "user");
    fs::create_directories(tmp / "sys");
  }
  return env_of({"XDG_CURRENT_DESKTOP=KDE", "XDG_CONFIG_HOME=" + (tmp / "user"), "XDG_CONFIG_DIRS=" + (tmp / "sys"),
                 "HOME=" + tmp.path()});
}

std::string kioslaverc_with_proxy(const std::string& host) {
  return "[Proxy Settings]\nProxyType=1\nhttpProxy=http://" + host + ":3128\n";
}

bool mentions(const ProxyConfig& c, const std::string& host) {
  return debug_string(c.effective).find(host) != std::string::npos;
}

// Started once before any count: whatever starts with a process's first thread (GLib's own
// threads on its first use, a sanitizer runtime's background thread) is there before counting.
void warm_up(const SystemEnv& env) {
  (void)read_linux(env);
  std::thread([] {}).join();
}

// Under emulation a joined thread may still be listed in /proc for a moment; give it time.
bool no_corvane_thread() {
  return eventually([] { return threads_named("corvane-").empty(); });
}

std::size_t task_count() {
  return testing::task_ids().size();
}

// Polls until a Changed answer whose configuration satisfies `match` comes; records it.
bool changed_until(WatchHandle& h, const std::function<bool(const WatchPoll::Changed&)>& match) {
  return eventually([&] {
    WatchPoll p = h.poll(Waker::noop());
    const auto* c = std::get_if<WatchPoll::Changed>(&p.value);
    return c != nullptr && match(*c);
  });
}

TEST(Watcher, KioslavercWritesReachThePublication) {
  TempDir tmp;
  const SystemEnv env = kde_session(tmp);
  write_file(tmp / "user/kioslaverc", kioslaverc_with_proxy("first"));
  auto started = watch_system(WatchOptions{200ms, std::nullopt}, env);
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  WatchHandle& h = *started;

  // The first reading is the one marker waiting; the watch runs on the file watch alone.
  WatchPoll first = h.poll(Waker::noop());
  const auto* initial = std::get_if<WatchPoll::Changed>(&first.value);
  ASSERT_NE(initial, nullptr);
  EXPECT_TRUE(mentions(initial->config, "first")) << debug_string(initial->config);
  EXPECT_EQ(initial->status.failed_sources, std::vector<Source>{});
  EXPECT_TRUE(initial->status.live);
  EXPECT_EQ(initial->status.poll_interval, std::nullopt);
  EXPECT_FALSE(initial->status.closed);
  EXPECT_TRUE(std::holds_alternative<WatchPoll::Pending>(h.poll(Waker::noop()).value));

  // Written in place, replaced by a rename, and written into the system directory after
  // the user's file was deleted: each reaches the consumer as a new configuration.
  write_file(tmp / "user/kioslaverc", kioslaverc_with_proxy("second"));
  EXPECT_TRUE(changed_until(h, [](const WatchPoll::Changed& c) { return mentions(c.config, "second"); }));
  write_file(tmp / "user/kioslaverc.new", kioslaverc_with_proxy("third"));
  fs::rename(tmp / "user/kioslaverc.new", tmp / "user/kioslaverc");
  EXPECT_TRUE(changed_until(h, [](const WatchPoll::Changed& c) { return mentions(c.config, "third"); }));
  fs::remove(tmp / "user/kioslaverc");
  write_file(tmp / "sys/kioslaverc", kioslaverc_with_proxy("system"));
  EXPECT_TRUE(changed_until(h, [](const WatchPoll::Changed& c) { return mentions(c.config, "system"); }));
  EXPECT_TRUE(mentions(h.current(), "system"));
}

TEST(Watcher, AFailedReReadIsQueuedAndTheNextChangeRecovers) {
  TempDir tmp;
  const SystemEnv env = kde_session(tmp);
  write_file(tmp / "user/kioslaverc", kioslaverc_with_proxy("good"));
  auto started = watch_system(WatchOptions{200ms, std::nullopt}, env);
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  ASSERT_TRUE(std::holds_alternative<WatchPoll::Changed>(started->poll(Waker::noop()).value));

  write_file(tmp / "user/kioslaverc", "[Proxy Settings]\nhttpProxy=\xff\xfe\n");  // not UTF-8
  std::optional<Error> failure;
  ASSERT_TRUE(eventually([&] {
    WatchPoll p = started->poll(Waker::noop());
    if (auto* f = std::get_if<WatchPoll::Failed>(&p.value)) failure = f->error;
    return failure.has_value();
  }));
  EXPECT_EQ(failure->code(), "ERR_IO");
  EXPECT_TRUE(failure->to_string().starts_with("reading ")) << failure->to_string();
  EXPECT_TRUE(mentions(started->current(), "good"));  // a failure leaves the latest reading alone

  write_file(tmp / "user/kioslaverc", kioslaverc_with_proxy("again"));
  EXPECT_TRUE(changed_until(*started, [](const WatchPoll::Changed& c) { return mentions(c.config, "again"); }));
}

TEST(Watcher, LosingTheUserDirectoryIsReportedOnce) {
  TempDir tmp;
  const SystemEnv env = kde_session(tmp);
  write_file(tmp / "sys/kioslaverc", kioslaverc_with_proxy("system"));
  auto started = watch_system(WatchOptions{200ms, std::nullopt}, env);
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  ASSERT_TRUE(std::holds_alternative<WatchPoll::Changed>(started->poll(Waker::noop()).value));

  fs::remove(tmp / "user");
  EXPECT_TRUE(changed_until(*started, [](const WatchPoll::Changed& c) {
    return c.status.failed_sources == std::vector<Source>{Source::Kioslaverc} && c.status.live;
  }));
  // The system directory is still watched: a change there is still published.
  write_file(tmp / "sys/kioslaverc", kioslaverc_with_proxy("later"));
  EXPECT_TRUE(changed_until(*started, [](const WatchPoll::Changed& c) {
    return mentions(c.config, "later") && c.status.failed_sources == std::vector<Source>{Source::Kioslaverc};
  }));
}

TEST(Watcher, DroppingJoinsEveryThread) {
  TempDir tmp;
  const SystemEnv env = kde_session(tmp);
  write_file(tmp / "user/kioslaverc", kioslaverc_with_proxy("p"));
  warm_up(env);
  // The count is taken after the first watch: threads that GLib keeps for the whole process
  // once a subscription has been made are not the watch's.
  std::size_t before = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      auto started = watch_system(WatchOptions{200ms, 200ms}, env);
      ASSERT_TRUE(started.has_value()) << started.error().to_string();
      EXPECT_TRUE(eventually([] {
        return threads_named("corvane-linux").size() == 1 && threads_named("corvane-poll").size() == 1 &&
               threads_named("corvane-inotify").size() == 1;
      }));
      // Dropped while re-reads are due: the backend may be inside one.
      write_file(tmp / "user/kioslaverc", kioslaverc_with_proxy("q" + std::to_string(round)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));
    }
    EXPECT_TRUE(no_corvane_thread()) << ::testing::PrintToString(threads_named("corvane-"));
    if (round == 0) {
      before = task_count();
    } else {
      // A thread of an earlier test may still be leaving, so fewer is fine; more is a leak.
      EXPECT_TRUE(eventually([&] { return task_count() <= before; })) << task_count() << " threads, " << before
                                                                        << " before";
    }
  }
}

TEST(Watcher, AStartWhoseFirstReadFailsLeavesNoThread) {
  TempDir tmp;
  const SystemEnv env = kde_session(tmp);
  write_file(tmp / "user/kioslaverc", "[Proxy Settings]\nhttpProxy=\xff\n");  // the leading store fails
  warm_up(env);
  const std::size_t before = task_count();
  auto started = watch_system(WatchOptions{200ms, 1s}, env);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code(), "ERR_IO");
  EXPECT_EQ(started.error(), read_linux(env).error());
  EXPECT_TRUE(no_corvane_thread()) << ::testing::PrintToString(threads_named("corvane-"));
  // A thread of an earlier test may still be leaving, so fewer is fine; more is a leak.
  EXPECT_TRUE(eventually([&] { return task_count() <= before; }))
      << task_count() << " threads, " << before << " before";
}

// Which change sources a backend sets up, without starting its threads.
TEST(Watcher, CreationFollowsTheSandboxAndTheDesktop) {
  TempDir tmp;
  const SystemEnv env = kde_session(tmp);
  struct Case {
    std::string name;
    Sandbox sandbox;
    Desktop desktop;
    bool file_watch;  // a kioslaverc file watch runs
    bool live;        // before any subscription: only the file watch can make it live
  };
  const std::vector<Case> cases = {
      {"Snap", Sandbox::snap(), Desktop::Gnome, false, false},
      {"Flatpak on GNOME", Sandbox::flatpak(false), Desktop::Gnome, false, false},
      {"Flatpak with dconf on KDE", Sandbox::flatpak(true), Desktop::Kde, false, false},
      {"unsandboxed GNOME", Sandbox::unsandboxed(), Desktop::Gnome, true, true},
      {"unsandboxed KDE", Sandbox::unsandboxed(), Desktop::Kde, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto watch = Watch::create_as(WatchOptions{}, env, c.sandbox, c.desktop);
    ASSERT_TRUE(watch.has_value()) << watch.error().to_string();
    if (c.file_watch) {
      EXPECT_TRUE(eventually([] { return threads_named("corvane-inotify").size() == 1; }));
    } else {
      EXPECT_EQ(threads_named("corvane-inotify"), std::vector<std::string>{});
    }
    EXPECT_EQ((*watch)->health().live, c.live);
    EXPECT_EQ((*watch)->health().failed_sources, std::vector<Source>{});
    EXPECT_EQ(threads_named("corvane-linux"), std::vector<std::string>{});  // no thread of its own yet
    watch->reset();
    EXPECT_TRUE(no_corvane_thread()) << ::testing::PrintToString(threads_named("corvane-"));
  }
  // No kioslaverc directory at all: nothing to watch, and nothing failed.
  TempDir empty;
  auto watch = Watch::create_as(WatchOptions{}, kde_session(empty, false), Sandbox::unsandboxed(), Desktop::Kde);
  ASSERT_TRUE(watch.has_value());
  EXPECT_EQ(threads_named("corvane-inotify"), std::vector<std::string>{});
  EXPECT_FALSE((*watch)->health().live);
  EXPECT_EQ((*watch)->health().failed_sources, std::vector<Source>{});
}

TEST(Watcher, SnapWatchesNothingAndTheBackendNeverWakes) {
  TempDir tmp;
  fs::create_directories(tmp / "snap/meta");
  write_file(tmp / "snap/meta/snap.yaml", "name: app\nconfinement: strict\n");
  fs::create_directories(tmp / "user");
  const SystemEnv env = env_of({"SNAP=" + (tmp / "snap"), "XDG_CURRENT_DESKTOP=GNOME",
                                "XDG_CONFIG_HOME=" + (tmp / "user"), "HOME=" + tmp.path()});
  const WatchOptions options{200ms, std::nullopt};
  auto watch = Watch::create(options, env);  // the sandbox found through $SNAP
  ASSERT_TRUE(watch.has_value()) << watch.error().to_string();
  auto shared = std::make_shared<WatchShared>(ProxyConfig::empty());
  ASSERT_TRUE((*watch)->spawn(options, shared).has_value());
  ASSERT_TRUE(std::holds_alternative<WatchPoll::Changed>(shared->poll(Waker::noop()).value));  // the first marker
  const WatchHealth health = (*watch)->health();
  EXPECT_FALSE(health.live);
  EXPECT_EQ(health.failed_sources, std::vector<Source>{});
  EXPECT_TRUE(eventually([] { return threads_named("corvane-linux").size() == 1; }));
  EXPECT_EQ(threads_named("corvane-gsettin"), std::vector<std::string>{});
  EXPECT_EQ(threads_named("corvane-inotify"), std::vector<std::string>{});
  write_file(tmp / "user/kioslaverc", kioslaverc_with_proxy("unseen"));  // not watched in a Snap
  std::this_thread::sleep_for(500ms);
  watch->reset();
  EXPECT_TRUE(no_corvane_thread()) << ::testing::PrintToString(threads_named("corvane-"));
  // The backend never re-read (a re-read in a Snap asks the portal, which is not there, and
  // would have queued an error): only the news of its end, then nothing.
  WatchPoll p = shared->poll(Waker::noop());
  const auto* last = std::get_if<WatchPoll::Changed>(&p.value);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->status.closed);
  EXPECT_TRUE(std::holds_alternative<WatchPoll::Ended>(shared->poll(Waker::noop()).value));
}

// A backend dropped before its threads were spawned, while the file watch's handler waits
// in its last send for room that nobody will make: the drop still returns.
TEST(Watcher, DroppingAnUnspawnedBackendDoesNotWaitForTheFileWatch) {
  TempDir tmp;
  fs::create_directories(tmp / "user");
  const SystemEnv env = env_of({"XDG_CURRENT_DESKTOP=KDE", "XDG_CONFIG_HOME=" + (tmp / "user"),
                                "XDG_CONFIG_DIRS=" + (tmp / "no-such-dir"), "HOME=" + tmp.path()});
  auto watch = Watch::create(WatchOptions{}, env);
  ASSERT_TRUE(watch.has_value()) << watch.error().to_string();
  ASSERT_TRUE((*watch)->health().live);
  write_file(tmp / "user/kioslaverc", kioslaverc_with_proxy("p"));  // fills the trigger's slot
  fs::remove_all(tmp / "user");                                    // the last watched directory
  ASSERT_TRUE(eventually([&] { return !(*watch)->health().live; }));

  std::atomic<bool> dropped{false};
  std::thread watchdog([&] {
    if (!eventually([&] { return dropped.load(); })) {
      std::fputs("dropping the backend hung\n", stderr);
      std::abort();
    }
  });
  watch->reset();
  dropped = true;
  watchdog.join();
  EXPECT_TRUE(no_corvane_thread()) << ::testing::PrintToString(threads_named("corvane-"));
}

// --- through the helper program ------------------------------------------------------

using testing::Environment;
using testing::run_process;

class WatchSystemProcess {
 public:
  WatchSystemProcess() {
    fs::create_directories(config());
    env_ = Environment::inherited();
    env_.set("GSETTINGS_BACKEND", "keyfile")
        .set("XDG_CONFIG_HOME", config())
        .set("XDG_CONFIG_DIRS", dir_ / "sys")
        .set("XDG_DATA_HOME", dir_ / "data-home")
        .set("HOME", dir_.path())
        .unset("GSETTINGS_SCHEMA_DIR")
        .unset("SNAP")
        .unset("DESKTOP_SESSION")
        .unset("GNOME_DESKTOP_SESSION_ID")
        .unset("KDE_FULL_SESSION");
    gnome();
  }
  WatchSystemProcess& gnome() {
    env_.set("XDG_CURRENT_DESKTOP", "GNOME");
    return *this;
  }
  WatchSystemProcess& kde() {
    env_.set("XDG_CURRENT_DESKTOP", "KDE");
    return *this;
  }
  WatchSystemProcess& without_glib() {
    env_.set("LD_AUDIT", CORVANE_HIDE_GLIB_AUDIT)
        .set("CORVANE_AUDIT_HIDE", "libglib-2.0.so.0:libgobject-2.0.so.0:libgio-2.0.so.0")
        .set("ASAN_OPTIONS", "verify_asan_link_order=0");
    return *this;
  }
  void kioslaverc(const std::string& text) const { write_file(config() + "/kioslaverc", text); }
  std::string config() const { return dir_ / "config"; }

  std::string run(std::vector<std::string> args) const {
    args.insert(args.begin(), CORVANE_WATCHER_HELPER);
    auto r = run_process(args, env_);
    if (!r.ok()) return "helper failed: " + r.describe();
    return r.out;
  }

 private:
  TempDir dir_;
  Environment env_;
};

const std::string kLeading =
    " failed ({}), and this is the leading Linux desktop store (either the store belonging to the desktop "
    "XDG_CURRENT_DESKTOP says is actually running, or, when that desktop's store is not compiled into this build, "
    "the store that inherits the position), so there is no other source left to notice a later change with; set "
    "WatchOptions::poll_interval to fall back to polling and continue anyway";

std::string leading(const std::string& what, const std::string& cause) {
  std::string text = what + kLeading;
  text.replace(text.find("{}"), 2, cause);
  return "start: ERR_IO: " + text + "\n";
}

const std::string kNothingLeft = "after drop: none, as many threads as before\n";

TEST(WatchSystem, GnomeSubscriptionRunsAndAGSettingsChangeIsPublished) {
  WatchSystemProcess p;
  EXPECT_EQ(p.run({"start", "gsettings"}),
            "start: ok\nfailed: none\nlive: true\n"
            "threads: corvane-gsettin,corvane-inotify,corvane-linux\n"
            "gsettings change: published\n" +
                kNothingLeft);
}

TEST(WatchSystem, KdeFileWatchChangeIsPublished) {
  WatchSystemProcess p;
  p.kde().kioslaverc(kioslaverc_with_proxy("kde-first"));
  EXPECT_EQ(p.run({"start", "kioslaverc"}),
            "start: ok\nfailed: none\nlive: true\n"
            "threads: corvane-gsettin,corvane-inotify,corvane-linux\n"
            "kioslaverc change: published\n" +
                kNothingLeft);
}

TEST(WatchSystem, WithoutGlibGSettingsIsUnavailableNotFailed) {
  WatchSystemProcess p;
  p.without_glib().kioslaverc(kioslaverc_with_proxy("kde-first"));
  EXPECT_EQ(p.run({"start", "kioslaverc"}),
            "start: ok\nfailed: none\nlive: true\nthreads: corvane-inotify,corvane-linux\n"
            "kioslaverc change: published\n" +
                kNothingLeft);
}

// Each of the watch's threads refused in turn: the main thread creates, in this order, the
// file watch's thread, the GSettings thread, the polling thread (with a poll interval) and
// the backend thread.
TEST(WatchSystem, AThreadThatCannotStart) {
  struct Case {
    std::string name;
    bool kde;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"file watch on KDE, no polling", true, {"--fail", "1", "start"},
       leading("watching kioslaverc for changes", "creating the kioslaverc watcher") + kNothingLeft},
      {"file watch on KDE, polling: kioslaverc is still seen by the poll", true,
       {"--fail", "1", "--poll", "200", "start", "kioslaverc"},
       "start: ok\nfailed: Kioslaverc\nlive: true\nthreads: corvane-gsettin,corvane-linux,corvane-poll\n"
       "kioslaverc change: published\n" + kNothingLeft},
      {"file watch on GNOME: not the leading store", false, {"--fail", "1", "start"},
       "start: ok\nfailed: Kioslaverc\nlive: true\nthreads: corvane-gsettin,corvane-linux\n" + kNothingLeft},
      {"GSettings on GNOME, no polling", false, {"--fail", "2", "start"},
       leading("starting the GSettings change subscription", "spawning the corvane GSettings thread") +
           kNothingLeft},
      {"GSettings on GNOME, polling", false, {"--fail", "2", "--poll", "1000", "start"},
       "start: ok\nfailed: GSettings\nlive: true\nthreads: corvane-inotify,corvane-linux,corvane-poll\n" +
           kNothingLeft},
      {"GSettings on KDE: not the leading store", true, {"--fail", "2", "start"},
       "start: ok\nfailed: GSettings\nlive: true\nthreads: corvane-inotify,corvane-linux\n" + kNothingLeft},
      {"polling thread", false, {"--fail", "3", "--poll", "1000", "start"},
       "start: ERR_IO: spawning the corvane polling thread\n" + kNothingLeft},
      {"backend thread", false, {"--fail", "3", "start"},
       "start: ERR_IO: spawning the corvane Linux thread\n" + kNothingLeft},
      {"backend thread after the polling thread", true, {"--fail", "4", "--poll", "1000", "start"},
       "start: ERR_IO: spawning the corvane Linux thread\n" + kNothingLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchSystemProcess p;
    if (c.kde) p.kde();
    p.kioslaverc(kioslaverc_with_proxy("kde-first"));
    EXPECT_EQ(p.run(c.args), c.expected);
  }
}

// The change sources by sandbox and desktop, with the real GSettings subscription.
TEST(WatchSystem, ChangeSourcesBySandboxAndDesktop) {
  struct Case {
    std::string sandbox, desktop, expected;
  };
  const std::vector<Case> cases = {
      {"unsandboxed", "gnome", "failed: none, live: true, threads: corvane-gsettin,corvane-inotify,corvane-linux\n"},
      {"unsandboxed", "kde", "failed: none, live: true, threads: corvane-gsettin,corvane-inotify,corvane-linux\n"},
      {"flatpak-dconf", "gnome", "failed: none, live: true, threads: corvane-gsettin,corvane-linux\n"},
      {"flatpak-dconf", "kde", "failed: none, live: false, threads: corvane-linux\n"},
      {"flatpak", "gnome", "failed: none, live: false, threads: corvane-linux\n"},
      {"snap", "gnome", "failed: none, live: false, threads: corvane-linux\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sandbox + " " + c.desktop);
    WatchSystemProcess p;
    EXPECT_EQ(p.run({"as", c.sandbox, c.desktop}), c.expected + "after drop: none\n");
  }
}

}  // namespace
}  // namespace corvane
