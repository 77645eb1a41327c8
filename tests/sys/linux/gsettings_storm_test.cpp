// GNOME watches and readings while the proxy settings change many times a second, on both
// settings backends: dconf (as on a GNOME desktop: dconf-service on a private session bus,
// the changes written by another program) and keyfile (the changes written by a thread of
// the watching process itself, the only writer whose changes that backend delivers at once).
// GLib keeps its settings backend per process, so each case runs the helper program in a
// process of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sys/linux/gsettings_backend.h"
#include "sys/linux/subprocess.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProcess;
using testing::GSettingsBackendKind;
using testing::GSettingsStore;
using testing::run_process;

class GSettingsStorm : public ::testing::TestWithParam<GSettingsBackendKind> {
 protected:
  GSettingsStorm() : store_(GetParam()) {
    fs::create_directories(store_.root() / "home");
    store_.env()
        .set("XDG_CURRENT_DESKTOP", "GNOME")
        .set("HOME", (store_.root() / "home").string())
        .set("XDG_CONFIG_DIRS", (store_.root() / "sys").string())
        .unset("SNAP")
        .unset("DESKTOP_SESSION")
        .unset("GNOME_DESKTOP_SESSION_ID")
        .unset("KDE_FULL_SESSION");
  }

  // The helper's output; dconf's changes come from another program running meanwhile.
  std::string run(const std::string& command, int count) {
    std::unique_ptr<BackgroundProcess> writer;
    std::vector<std::string> argv = {CORVANE_GSETTINGS_STORM_HELPER};
    if (store_.kind() == GSettingsBackendKind::Dconf) {
      // As fast as dconf-service takes them: several hundred changes a second.
      writer = std::make_unique<BackgroundProcess>(std::vector<std::string>{CORVANE_GSETTINGS_WRITER, "0"},
                                                   store_.env(), true);
    } else {
      argv.push_back("--writer");
    }
    argv.push_back(command);
    argv.push_back(std::to_string(count));
    // A hang is caught by the helper's own watchdog; this limit only backs it up.
    auto r = run_process(argv, store_.env(), std::chrono::minutes(10));
    if (!r.ok()) return "helper failed: " + r.describe();
    return r.out;
  }

  // GLib's keyfile backend reads its key file without a lock while the writer thread of
  // the same process changes it; AddressSanitizer reports that race inside GLib
  // (g_key_file_set_value frees a value a reading copies).
  // (A skip inside a helper function would only leave the helper: the test body asks.)
  bool keyfile_under_asan() const {
#if defined(__SANITIZE_ADDRESS__)
    return GetParam() == GSettingsBackendKind::Keyfile;
#else
    return false;
#endif
  }

  GSettingsStore store_;
};

// Stopping a watch ends in bounded time whatever GLib still has queued for its
// subscription: changes that arrive while the subscription stops must not keep the
// backend thread waiting for ever.
TEST_P(GSettingsStorm, EveryCloseReturnsWhileChangesArrive) {
  if (keyfile_under_asan()) GTEST_SKIP() << "GLib's keyfile backend races with a writer thread";
  EXPECT_EQ(run("close", 60), "rounds: 60, every close returned\n");
}

// Readings (on the caller's thread and on the backend thread of a watch) and the watch's
// subscription leave no settings object behind on the process's global default context,
// which a program without a GLib main loop never runs: each one would stay subscribed and
// queue one more callback for every later change.
TEST_P(GSettingsStorm, ReadingsAndAWatchLeaveNothingBehind) {
  if (keyfile_under_asan()) GTEST_SKIP() << "GLib's keyfile backend races with a writer thread";
  EXPECT_EQ(run("leak", 150),
            "readings that found the store: 150 of 150\n"
            "default context: nothing pending\n"
            "live settings objects: as many as before\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, GSettingsStorm,
                         ::testing::Values(GSettingsBackendKind::Dconf, GSettingsBackendKind::Keyfile),
                         [](const auto& param_info) { return std::string(testing::name(param_info.param)); });

}  // namespace
}  // namespace corvane
