#include "sys/linux/file_watcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "watch_test_support.h"

namespace corvane {
namespace {

using testing_support::TempDir;
using testing_support::write_file;
using Kind = FileEvent::Kind;

// Collects what the service delivers.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<FileEvent> events;
  std::vector<std::error_code> errors;

  FileWatcher::Handler handler() {
    return [this](const std::expected<FileEvent, std::error_code>& e) {
      std::lock_guard lock(mutex);
      if (e) {
        events.push_back(*e);
      } else {
        errors.push_back(e.error());
      }
      cv.notify_all();
    };
  }

  // Waits for an event that satisfies `match`.
  bool wait_for(const std::function<bool(const FileEvent&)>& match) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, testing_support::kPatience, [&] {
      return std::ranges::any_of(events, match);
    });
  }
};

auto event_is(Kind kind, bool renamed, std::string path) {
  return [=](const FileEvent& e) {
    return e.kind == kind && e.renamed == renamed && std::ranges::find(e.paths, path) != e.paths.end();
  };
}

struct FsCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;  // before the watch starts
  std::function<void(const TempDir&)> act;
  Kind kind;
  bool renamed;
  std::string path;  // relative to the temporary directory; "." for the watched directory
};

class FileWatcherEvents : public ::testing::TestWithParam<FsCase> {};

TEST_P(FileWatcherEvents, Delivered) {
  const FsCase& c = GetParam();
  TempDir tmp;
  const std::string dir = tmp / "d";
  std::filesystem::create_directory(dir);
  c.prepare(tmp);
  Inbox inbox;
  auto watcher = FileWatcher::create(inbox.handler());
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch_directory(dir).has_value());
  c.act(tmp);
  const std::string expected = std::string(c.path) == "." ? dir : dir + "/" + c.path;
  EXPECT_TRUE(inbox.wait_for(event_is(c.kind, c.renamed, expected))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileWatcherEvents,
    ::testing::Values(
        FsCase{"Create", [](const TempDir&) {}, [](const TempDir& td) { write_file(td / "d/f", "x"); },
               Kind::Create, false, "f"},
        FsCase{"WriteInPlace", [](const TempDir& td) { write_file(td / "d/f", "x"); },
               [](const TempDir& td) {
                 std::ofstream out(td / "d/f", std::ios::app);
                 out << "more";
               },
               Kind::Modify, false, "f"},
        FsCase{"Chmod", [](const TempDir& td) { write_file(td / "d/f", "x"); },
               [](const TempDir& td) { ::chmod((td / "d/f").c_str(), 0600); }, Kind::Modify, false, "f"},
        FsCase{"Delete", [](const TempDir& td) { write_file(td / "d/f", "x"); },
               [](const TempDir& td) { std::filesystem::remove(td / "d/f"); }, Kind::Remove, false, "f"},
        FsCase{"RenameAway", [](const TempDir& td) { write_file(td / "d/f", "x"); },
               [](const TempDir& td) { std::filesystem::rename(td / "d/f", td / "d/g"); }, Kind::Modify, true,
               "f"},
        FsCase{"RenameInto", [](const TempDir& td) { write_file(td / "elsewhere", "x"); },
               [](const TempDir& td) { std::filesystem::rename(td / "elsewhere", td / "d/f"); }, Kind::Modify,
               true, "f"},
        FsCase{"DirectoryRemoved", [](const TempDir&) {},
               [](const TempDir& td) { std::filesystem::remove(td / "d"); }, Kind::Remove, false, "."},
        FsCase{"DirectoryMovedAway", [](const TempDir&) {},
               [](const TempDir& td) { std::filesystem::rename(td / "d", td / "e"); }, Kind::Modify, true,
               "."}),
    [](const ::testing::TestParamInfo<FsCase>& p) { return std::string(p.param.name); });

TEST(FileWatcher, SubdirectoriesAreNotWatched) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "d/sub");
  Inbox inbox;
  auto watcher = FileWatcher::create(inbox.handler());
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch_directory(tmp / "d").has_value());
  write_file(tmp / "d/sub/inner", "x");
  write_file(tmp / "d/marker", "x");  // delivered after anything the first write caused
  ASSERT_TRUE(inbox.wait_for(event_is(Kind::Create, false, tmp / "d/marker")));
  std::lock_guard lock(inbox.mutex);
  for (const FileEvent& e : inbox.events) {
    for (const std::string& p : e.paths) EXPECT_EQ(p.find("inner"), std::string::npos) << p;
  }
}

TEST(FileWatcher, MissingDirectoryIsAnError) {
  TempDir tmp;
  Inbox inbox;
  auto watcher = FileWatcher::create(inbox.handler());
  ASSERT_TRUE(watcher.has_value());
  auto watched = (*watcher)->watch_directory(tmp / "absent");
  ASSERT_FALSE(watched.has_value());
  EXPECT_EQ(watched.error(), std::errc::no_such_file_or_directory);
  write_file(tmp / "plain", "x");
  auto file = (*watcher)->watch_directory(tmp / "plain");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), std::errc::not_a_directory);
}

TEST(FileWatcher, DropStopsTheThreadAndReleasesTheHandler) {
  TempDir tmp;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  auto watcher = FileWatcher::create([token](const std::expected<FileEvent, std::error_code>&) {});
  token.reset();
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch_directory(tmp.path()).has_value());
  EXPECT_TRUE(testing_support::eventually([] { return testing_support::threads_named("corvane-inotify").size() == 1; }));
  EXPECT_FALSE(held.expired());
  watcher->reset();
  EXPECT_TRUE(held.expired());
  // A joined thread may stay listed in /proc for a moment after the join.
  EXPECT_TRUE(testing_support::eventually([] { return testing_support::threads_named("corvane-inotify").empty(); }));
}

}  // namespace
}  // namespace corvane
