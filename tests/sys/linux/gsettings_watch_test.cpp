// The GSettings change subscription through the real GLib: the dconf settings backend
// (dconf-service on a private session bus) and the keyfile one, each in a temporary
// configuration directory, keys changed by the gsettings tool (another program). GLib keeps its settings backend per process, so each case runs the helper
// program in a process of its own and compares what it printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sys/linux/gsettings_backend.h"
#include "sys/linux/subprocess.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Environment;
using testing::run_process;
using testing::TempDir;

Environment keyfile_env(const TempDir& dir) {
  fs::create_directories(fs::path(dir.path()) / "config");
  Environment e = Environment::inherited();
  e.set("GSETTINGS_BACKEND", "keyfile")
      .set("XDG_CONFIG_HOME", (fs::path(dir.path()) / "config").string())
      .set("XDG_DATA_HOME", (fs::path(dir.path()) / "data-home").string())
      .unset("GSETTINGS_SCHEMA_DIR");
  return e;
}

class GSettingsWatchOn : public ::testing::TestWithParam<testing::GSettingsBackendKind> {};

// What the helper prints for a subscription that each change reached.
constexpr std::string_view kEachChangeReached =
    "start: running\n"
    "threads: 1\n"
    "pending: none\n"         // the subscription itself sends nothing at its start
    "mode: trigger\n"         // the schema's own key
    "http.host: trigger\n"    // a child's key
    "socks.port: trigger\n"   // the last child
    "writable: trigger\n"     // a key's writability changed
    "burst: trigger\n"        // changes while a trigger waits: no blocking
    "threads after stop: 0\n"
    "second stop: returned\n"
    "after close: closed\n";  // every connection's sender went with its object

// What it prints for a subscription started and stopped with no change in between.
constexpr std::string_view kStartedAndStopped =
    "start: running\nthreads: 1\npending: none\nthreads after stop: 0\nsecond stop: returned\n"
    "after close: closed\n";

TEST_P(GSettingsWatchOn, ChangesAndWritabilityReachTheTriggerAndStopLeavesNothing) {
  testing::GSettingsStore store(GetParam());
  auto r = run_process({CORVANE_GSETTINGS_WATCH_HELPER, "subscribe"}, store.env());
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.out, kEachChangeReached) << r.err;
}

TEST(GSettingsWatch, UnavailableWithoutGlibOrSchemaStartsNoThread) {
  TempDir dir;
  fs::create_directories(fs::path(dir.path()) / "empty-share");
  struct Case {
    std::string name;
    Environment env;
  };
  Environment no_schema = keyfile_env(dir);
  no_schema.set("XDG_DATA_DIRS", (fs::path(dir.path()) / "empty-share").string());
  Environment no_gio = keyfile_env(dir);
  no_gio.set("LD_AUDIT", CORVANE_HIDE_GLIB_AUDIT)
      .set("CORVANE_AUDIT_LOG", (fs::path(dir.path()) / "audit.log").string())
      .set("CORVANE_AUDIT_HIDE", "libgio-2.0.so.0")
      .set("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1");
  const std::vector<Case> cases = {{"schema not installed", no_schema}, {"GIO missing", no_gio}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_process({CORVANE_GSETTINGS_WATCH_HELPER, "start"}, c.env);
    ASSERT_TRUE(r.ok()) << r.describe();
    // No thread, and the given sender was dropped at once.
    EXPECT_EQ(r.out, "start: unavailable\nthreads: 0\nafter close: closed\n") << r.err;
  }
}

TEST_P(GSettingsWatchOn, StopBeforeAnySignal) {
  testing::GSettingsStore store(GetParam());
  auto r = run_process({CORVANE_GSETTINGS_WATCH_HELPER, "start"}, store.env());
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.out, kStartedAndStopped) << r.err;
}

// GLib hands the notifications to the process whose reading first subscribed it, never to
// its forked children: a child's subscription would hear of no change, so it fails to start,
// while a child forked before any reading subscribes like any process.
TEST_P(GSettingsWatchOn, AChildForkedAfterAReadingIsRefusedOneForkedBeforeSubscribes) {
  testing::GSettingsStore store(GetParam());
  auto after = run_process({CORVANE_GSETTINGS_WATCH_HELPER, "forked"}, store.env());
  ASSERT_TRUE(after.ok()) << after.describe();
  EXPECT_EQ(after.out,
            std::string("start: error subscribing to org.gnome.system.proxy in a child of fork\n") +
                std::string(kStartedAndStopped))
      << after.err;

  auto before = run_process({CORVANE_GSETTINGS_WATCH_HELPER, "fresh-child"}, store.env());
  ASSERT_TRUE(before.ok()) << before.describe();
  EXPECT_EQ(before.out, kEachChangeReached) << before.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, GSettingsWatchOn,
                         ::testing::Values(testing::GSettingsBackendKind::Dconf,
                                           testing::GSettingsBackendKind::Keyfile),
                         [](const auto& param_info) { return std::string(testing::name(param_info.param)); });

}  // namespace
}  // namespace corvane
