/*
 * Tests the kioslaverc watcher at two levels. First, on_kioslaverc_event is fed hand-made
 * FileEvent values against a state that holds a trigger sender, the watched directory list, a died
 * flag and a live-watch counter. Second, the real watch from watch_kioslaverc_dirs or
 * watch_kioslaverc is driven by writing, renaming and removing files in a temporary directory. The
 * handler cases pin which events send a trigger and which count as losing a watched directory,
 * which sets died and shrinks both the list and the counter. They also pin that a full one-slot
 * channel drops a repeated trigger, while the loss of the last directory waits for room. The
 * real-watch tests check the starting counts, that each kind of change to kioslaverc triggers, and
 * that dropping the watch releases its sender.
 */
#include "sys/linux/kioslaverc_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "watch_test_support.h"
#include "util/channel.h"

namespace corvane {
namespace {

using testing_support::TempDir;
using testing_support::write_file;
using Kind = FileEvent::Kind;

// Pairs a handler state with the receiving end of its trigger channel; rx is optional so a test
// can drop the receiver while the state still holds the sender.
struct Handler {
  std::optional<TriggerReceiver> rx;
  KioslavercHandlerState state;

  explicit Handler(std::vector<std::string> dirs) : Handler(util::make_channel<util::Signal>(), std::move(dirs)) {}
  // The live counter starts at the number of directories, so two directories give 2, the live
  // value of every case that loses nothing.
  Handler(std::pair<TriggerSender, TriggerReceiver> channel, std::vector<std::string> dirs)
      : rx(std::move(channel.second)),
        state{std::move(channel.first), dirs, std::make_shared<std::atomic<bool>>(false),
              std::make_shared<std::atomic<std::size_t>>(dirs.size())} {}
  // try_recv never waits and consumes what it finds, so after one send a first call gives true and
  // a second gives false.
  bool triggered() { return rx->try_recv().has_value(); }
};

// Takes the paths before the renamed flag and puts them back in FileEvent's field order, so most
// cases need only a kind and one path.
FileEvent event(Kind kind, std::vector<std::string> paths, bool renamed = false, bool rescan = false) {
  return FileEvent{kind, renamed, std::move(paths), rescan};
}

// input is either an event or an error from the watch service; sends, died and live are what one
// handler call must leave behind.
struct HandlerCase {
  const char* name;
  std::expected<FileEvent, std::error_code> input;
  bool sends;
  bool died;
  std::size_t live;  // of the two watched directories "/home/u/.config" and "/etc/xdg"
};

class KioslavercHandler : public ::testing::TestWithParam<HandlerCase> {};

// Each case gets a fresh two-directory state and one call; live is checked against both the atomic
// counter and the directory list, so the two must shrink together.
TEST_P(KioslavercHandler, Decides) {
  const HandlerCase& c = GetParam();
  Handler h({"/home/u/.config", "/etc/xdg"});
  on_kioslaverc_event(h.state, c.input);
  EXPECT_EQ(h.triggered(), c.sends);
  EXPECT_EQ(h.state.died->load(), c.died);
  EXPECT_EQ(h.state.live_watches->load(), c.live);
  EXPECT_EQ(h.state.watched_dirs.size(), c.live);
}

// A service error, a rescan with no path, and a create, modify, remove, rename or Any event on a
// file named exactly kioslaverc all trigger. Access or Other on that file, another name, a
// different letter case or a longer name do not. Removing or moving away a watched directory,
// matched by path components so "/etc//./xdg/" equals "/etc/xdg", triggers, sets died and takes
// the count from 2 to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, KioslavercHandler,
    ::testing::Values(
        HandlerCase{"ServiceError", std::unexpected(std::make_error_code(std::errc::io_error)), true, false, 2},
        HandlerCase{"RescanWithoutPath", event(Kind::Other, {}, false, true), true, false, 2},
        HandlerCase{"WrittenInPlace", event(Kind::Modify, {"/etc/xdg/kioslaverc"}), true, false, 2},
        HandlerCase{"Created", event(Kind::Create, {"/home/u/.config/kioslaverc"}), true, false, 2},
        HandlerCase{"Deleted", event(Kind::Remove, {"/home/u/.config/kioslaverc"}), true, false, 2},
        HandlerCase{"RenamedIntoPlace", event(Kind::Modify, {"/home/u/.config/kioslaverc"}, true), true, false, 2},
        HandlerCase{"AnyKind", event(Kind::Any, {"/etc/xdg/kioslaverc"}), true, false, 2},
        HandlerCase{"OtherFile", event(Kind::Modify, {"/home/u/.config/kdeglobals"}), false, false, 2},
        HandlerCase{"NameCaseDiffers", event(Kind::Modify, {"/home/u/.config/Kioslaverc"}), false, false, 2},
        HandlerCase{"NameOnlyAsPrefix", event(Kind::Modify, {"/home/u/.config/kioslaverc.lock"}), false, false, 2},
        HandlerCase{"Access", event(Kind::Access, {"/home/u/.config/kioslaverc"}), false, false, 2},
        HandlerCase{"OtherKind", event(Kind::Other, {"/home/u/.config/kioslaverc"}), false, false, 2},
        HandlerCase{"OneOfTwoDirectoriesRemoved", event(Kind::Remove, {"/etc/xdg"}), true, true, 1},
        HandlerCase{"DirectoryMovedAway", event(Kind::Modify, {"/home/u/.config"}, true), true, true, 1},
        HandlerCase{"DirectoryEqualByComponents", event(Kind::Remove, {"/etc//./xdg/"}), true, true, 1},
        HandlerCase{"DirectoryWrittenIsNoLoss", event(Kind::Modify, {"/etc/xdg"}), false, false, 2},
        HandlerCase{"UnwatchedDirectoryRemoved", event(Kind::Remove, {"/etc/other"}), false, false, 2}),
    [](const ::testing::TestParamInfo<HandlerCase>& p) { return std::string(p.param.name); });

// The channel holds one signal, so the second send finds the slot full and is dropped; afterwards
// exactly one trigger is waiting.
TEST(KioslavercHandler, FullSlotDropsTheSignal) {
  Handler h({"/etc/xdg"});
  on_kioslaverc_event(h.state, event(Kind::Modify, {"/etc/xdg/kioslaverc"}));
  on_kioslaverc_event(h.state, event(Kind::Modify, {"/etc/xdg/kioslaverc"}));  // must not block
  EXPECT_TRUE(h.triggered());
  EXPECT_FALSE(h.triggered());
}

// The first removal fills the slot. The last directory's loss must still get through, so the async
// call has to stay blocked for 300 ms until recv frees the slot; then its signal arrives and the
// count reaches 0.
TEST(KioslavercHandler, LastDirectoryGoneWaitsForRoom) {
  Handler h({"/home/u/.config", "/etc/xdg"});
  on_kioslaverc_event(h.state, event(Kind::Remove, {"/etc/xdg"}));  // fills the slot
  auto last = std::async(std::launch::async, [&] {
    on_kioslaverc_event(h.state, event(Kind::Remove, {"/home/u/.config"}));
  });
  EXPECT_EQ(last.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the last signal was dropped instead of waiting for room";
  EXPECT_TRUE(h.rx->recv().has_value());  // the waiting trigger is taken...
  last.get();
  EXPECT_TRUE(h.triggered());  // ...and the last one follows
  EXPECT_EQ(h.state.live_watches->load(), 0u);
  EXPECT_TRUE(h.state.died->load());
}

// With the slot full and the receiver gone, the last directory's loss still returns, since the
// test can only finish if it does, and the count still drops to 0.
TEST(KioslavercHandler, LastDirectoryGoneWithoutReceiverReturns) {
  Handler h({"/etc/xdg"});
  on_kioslaverc_event(h.state, event(Kind::Modify, {"/etc/xdg/kioslaverc"}));
  h.rx.reset();
  on_kioslaverc_event(h.state, event(Kind::Remove, {"/etc/xdg"}));
  EXPECT_EQ(h.state.live_watches->load(), 0u);
}

// --- the real file watch ---

struct Watched {
  std::optional<TriggerReceiver> rx;
  std::optional<KioslavercFileWatch> watch;

  // A failed call becomes a test failure; a successful call that holds no watch leaves watch
  // empty, which each test checks with ASSERT before use.
  explicit Watched(const std::vector<std::string>& dirs) {
    auto [tx, r] = util::make_channel<util::Signal>();
    rx.emplace(std::move(r));
    auto w = watch_kioslaverc_dirs(std::move(tx), dirs);
    if (!w) ADD_FAILURE() << w.error().to_string();
    if (w && *w) watch.emplace(std::move(**w));
  }
  bool trigger_within(std::chrono::milliseconds d) { return rx->recv_for(d).has_value(); }
};

// None of the paths exists, so the call succeeds but holds no watch; the receiver then reads
// Disconnected rather than Empty.
TEST(KioslavercFileWatch, NoDirectoryNoWatch) {
  TempDir tmp;
  auto [tx, rx] = util::make_channel<util::Signal>();
  auto w = watch_kioslaverc_dirs(std::move(tx), {tmp / "a", tmp / "b"});
  ASSERT_TRUE(w.has_value());
  EXPECT_FALSE(w->has_value());
  // The sender was dropped with it.
  EXPECT_EQ(rx.try_recv().error(), util::RecvError::Disconnected);
}

// Only tmp/sys is a directory, so one of the three paths is watched; the first path, the user
// directory, being absent sets died from the start.
TEST(KioslavercFileWatch, FirstDirectoryMissingStartsDied) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "sys");
  write_file(tmp / "file", "x");
  Watched w({tmp / "user", tmp / "file", tmp / "sys"});
  ASSERT_TRUE(w.watch.has_value());
  EXPECT_TRUE(w.watch->died->load());
  EXPECT_EQ(w.watch->live_watches->load(), 1u);  // the plain file counts as missing
}

// The directories come from a null-terminated environment block. XDG_CONFIG_HOME names a missing
// user directory, and of the three XDG_CONFIG_DIRS entries only tmp/sys ends up as a live watch.
TEST(KioslavercFileWatch, DirectoriesFromTheEnvironment) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "sys");
  const std::string home = "HOME=" + tmp.path();
  const std::string config_home = "XDG_CONFIG_HOME=" + (tmp / "user");  // missing
  const std::string config_dirs = "XDG_CONFIG_DIRS=" + (tmp / "sys") + ":relative:" + (tmp / "absent");
  const char* block[] = {home.c_str(), config_home.c_str(), config_dirs.c_str(), nullptr};
  auto [tx, rx] = util::make_channel<util::Signal>();
  auto w = watch_kioslaverc(std::move(tx), SystemEnv::from_block(block));
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->has_value());
  EXPECT_TRUE((*w)->died->load()) << "the user's directory is missing";
  EXPECT_EQ((*w)->live_watches->load(), 1u);
  // Creating kioslaverc in the one live directory must trigger even though the watch started as
  // died.
  write_file(tmp / "sys/kioslaverc", "");
  EXPECT_TRUE(rx.recv_for(testing_support::kPatience).has_value());
}

TEST(KioslavercFileWatch, ChangesOfKioslavercTrigger) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "user");
  std::filesystem::create_directory(tmp / "sys");
  Watched w({tmp / "user", tmp / "sys"});
  ASSERT_TRUE(w.watch.has_value());
  EXPECT_FALSE(w.watch->died->load());
  EXPECT_EQ(w.watch->live_watches->load(), 2u);

  // patience bounds the wait for an expected trigger; quiet is how long without one counts as
  // settled.
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(testing_support::kPatience);
  const auto quiet = std::chrono::milliseconds(300);
  const std::string user_rc = tmp / "user/kioslaverc";

  write_file(user_rc, "[Proxy Settings]\nProxyType=1\n");  // created
  EXPECT_TRUE(w.trigger_within(patience)) << "created";
  // One file operation can raise several events, so each loop swallows the rest of a burst and the
  // next check sees only the next step's trigger.
  while (w.trigger_within(quiet)) {
  }
  {
    std::ofstream out(user_rc, std::ios::app);  // written in place
    out << "httpProxy=http://p:3128\n";
  }
  EXPECT_TRUE(w.trigger_within(patience)) << "written";
  while (w.trigger_within(quiet)) {
  }
  // The temporary file is not named kioslaverc; its writes are drained without being asserted, so
  // the check after the rename sees only that rename.
  write_file(tmp / "user/kioslaverc.new", "[Proxy Settings]\nProxyType=0\n");
  while (w.trigger_within(quiet)) {
  }
  std::filesystem::rename(tmp / "user/kioslaverc.new", user_rc);  // replaced by a rename
  EXPECT_TRUE(w.trigger_within(patience)) << "renamed into place";
  while (w.trigger_within(quiet)) {
  }
  write_file(tmp / "sys/kioslaverc", "");
  EXPECT_TRUE(w.trigger_within(patience)) << "created in the second directory";
  while (w.trigger_within(quiet)) {
  }
  std::filesystem::remove(user_rc);  // deleted
  EXPECT_TRUE(w.trigger_within(patience)) << "deleted";
  while (w.trigger_within(quiet)) {
  }
  // A sibling file written and kioslaverc merely read must stay quiet, matching the OtherFile and
  // Access handler cases.
  write_file(tmp / "user/kdeglobals", "[General]\n");
  { std::ifstream in(tmp / "sys/kioslaverc"); std::string s; std::getline(in, s); }
  EXPECT_FALSE(w.trigger_within(quiet)) << "another file written, or kioslaverc only read";
  EXPECT_FALSE(w.watch->died->load());
}

TEST(KioslavercFileWatch, WatchedDirectoriesRemoved) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "user");
  std::filesystem::create_directory(tmp / "sys");
  Watched w({tmp / "user", tmp / "sys"});
  ASSERT_TRUE(w.watch.has_value());
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(testing_support::kPatience);

  // Removing one of two directories costs one watch and sets died; the counter may change after
  // the trigger is received, so it is polled rather than read once.
  std::filesystem::remove(tmp / "sys");
  EXPECT_TRUE(w.trigger_within(patience));
  EXPECT_TRUE(testing_support::eventually([&] { return w.watch->live_watches->load() == 1; }));
  EXPECT_TRUE(w.watch->died->load());

  // Moving the last directory away takes the count to 0.
  std::filesystem::rename(tmp / "user", tmp / "moved");
  EXPECT_TRUE(w.trigger_within(patience));
  EXPECT_TRUE(testing_support::eventually([&] { return w.watch->live_watches->load() == 0; }));
}

// An empty temporary directory gives one watch. Before the drop nothing is queued (Empty); after
// it the watch's sender is gone (Disconnected).
TEST(KioslavercFileWatch, DropReleasesTheTriggerSender) {
  TempDir tmp;
  Watched w({tmp.path()});
  ASSERT_TRUE(w.watch.has_value());
  EXPECT_EQ(w.rx->try_recv().error(), util::RecvError::Empty);
  w.watch.reset();
  EXPECT_EQ(w.rx->try_recv().error(), util::RecvError::Disconnected);
}

}  // namespace
}  // namespace corvane
