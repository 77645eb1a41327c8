#include "pac/pac_engine_imports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "pac/pac_stop.h"

namespace corvane::pac {
namespace {

using namespace std::chrono_literals;

// Below, at and around one piece, and several pieces with a remainder.
constexpr std::size_t kSizes[] = {0, 1, 4095, kMemoryPiece - 1, kMemoryPiece, kMemoryPiece + 1, 3 * kMemoryPiece + 17};

std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
  std::vector<unsigned char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + seed + i / 251);
  return bytes;
}

int sign(int order) { return (order > 0) - (order < 0); }

TEST(PiecewiseMemory, CopiesAndFillsAsTheCLibraryDoes) {
  for (const std::size_t n : kSizes) {
    SCOPED_TRACE(n);
    const auto source = pattern(n + 1, 7);  // never empty: a null source is not for memcpy
    auto ours = pattern(n + 2, 1);
    auto theirs = ours;
    EXPECT_EQ(piecewise_memcpy(ours.data() + 1, source.data(), n), ours.data() + 1);
    std::memcpy(theirs.data() + 1, source.data(), n);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(piecewise_memset(ours.data() + 1, 0xa5, n), ours.data() + 1);
    std::memset(theirs.data() + 1, 0xa5, n);
    EXPECT_EQ(ours, theirs);
  }
}

// Overlapping moves either way, by less than a piece and by more: no piece may overwrite
// what a later one still reads.
TEST(PiecewiseMemory, MovesOverlappingRangesEitherWay) {
  for (const std::size_t n : kSizes) {
    for (const std::size_t shift : {std::size_t{1}, std::size_t{4096}, kMemoryPiece + 3}) {
      SCOPED_TRACE(testing::Message() << n << " bytes by " << shift);
      const auto start = pattern(n + shift, 3);
      auto ours = start;
      auto theirs = start;
      piecewise_memmove(ours.data() + shift, ours.data(), n);  // up
      std::memmove(theirs.data() + shift, theirs.data(), n);
      EXPECT_EQ(ours, theirs);
      ours = start;
      theirs = start;
      piecewise_memmove(ours.data(), ours.data() + shift, n);  // down
      std::memmove(theirs.data(), theirs.data() + shift, n);
      EXPECT_EQ(ours, theirs);
    }
  }
}

// The first place wins, wherever the pieces end.
TEST(PiecewiseMemory, SearchesAndComparesFindTheFirstPlace) {
  constexpr std::size_t n = 3 * kMemoryPiece + 17;
  for (const std::size_t at : {std::size_t{0}, kMemoryPiece - 1, kMemoryPiece, 2 * kMemoryPiece + 5, n - 1}) {
    SCOPED_TRACE(at);
    std::vector<unsigned char> bytes(n, 'a');
    bytes[at] = 'b';
    if (at + 1 < n) bytes[n - 1] = 'b';
    EXPECT_EQ(piecewise_memchr(bytes.data(), 'b', n), bytes.data() + at);
    EXPECT_EQ(piecewise_memchr(bytes.data(), 'c', n), nullptr);
    const std::vector<unsigned char> same(n, 'a');
    EXPECT_EQ(sign(piecewise_memcmp(bytes.data(), same.data(), n)), 1);
    EXPECT_EQ(sign(piecewise_memcmp(same.data(), bytes.data(), n)), -1);
    EXPECT_EQ(sign(piecewise_memcmp(bytes.data(), same.data(), at)), 0);
  }
  EXPECT_EQ(piecewise_memchr("", 'a', 0), nullptr);
  EXPECT_EQ(piecewise_memcmp("a", "b", 0), 0);
}

struct Buffer {
  unsigned char* bytes;
  std::size_t size;
};

// Fills the buffer for ever, never passing through the engine's code.
void fill_for_ever(void* arg) {
  const auto* buffer = static_cast<const Buffer*>(arg);
  for (int c = 0;; ++c) piecewise_memset(buffer->bytes, c, buffer->size);
}

// Fills the buffer until well past the time a stop was due, where a stop is held off.
void fill_held_off(void* arg) {
  const auto* buffer = static_cast<const Buffer*>(arg);
  const NoStopHere hold;
  const auto until = std::chrono::steady_clock::now() + stop_grace() + 200ms;
  for (int c = 0; std::chrono::steady_clock::now() < until; ++c) piecewise_memset(buffer->bytes, c, buffer->size);
}

// A run that spends all its time in the memory functions is stopped between two pieces,
// unless something holds the stop off; the thread can be stopped again afterwards.
TEST(PiecewiseMemory, ADueStopIsTakenBetweenPieces) {
  if (!stop_available()) GTEST_SKIP() << "this build cannot stop a script from outside";
  std::vector<unsigned char> bytes(64 * kMemoryPiece);
  Buffer buffer{bytes.data(), bytes.size()};
  EXPECT_FALSE(run_stoppable(std::chrono::steady_clock::now(), fill_for_ever, &buffer));
  EXPECT_TRUE(run_stoppable(std::chrono::steady_clock::now(), fill_held_off, &buffer));
  EXPECT_FALSE(run_stoppable(std::chrono::steady_clock::now(), fill_for_ever, &buffer));
}

}  // namespace
}  // namespace corvane::pac
