#include "util/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace corvane::util {
namespace {

std::string current_name() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadName, LongNamesAreCutToWhatLinuxKeeps) {
  struct Case {
    std::string given, shown;
  };
  const Case cases[] = {
      {"corvane-pac", "corvane-pac"},
      {"corvane-gsettings", "corvane-gsettin"},
      {"exactly15bytes!", "exactly15bytes!"},
  };
  for (const auto& c : cases) {
    std::string seen;
    bool ok = false;
    std::thread([&] {
      ok = set_current_thread_name(c.given);
      seen = current_name();
    }).join();
    EXPECT_TRUE(ok) << c.given;
    EXPECT_EQ(seen, c.shown) << c.given;
  }
}

}  // namespace
}  // namespace corvane::util
