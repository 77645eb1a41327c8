#include "util/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::util {
namespace {

std::vector<std::byte> counting_bytes(std::size_t n) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::byte>(i));
  return out;
}

// The reference vectors use the key 00 01 .. 0f and the messages 00, 00 01, 00 01 02, ...
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash13, PublishedVectorForTheEmptyMessage) {
  // The output bytes dc c4 0f 05 58 01 ac ab, read as a little-endian word.
  EXPECT_EQ(siphash13(counting_bytes(0), kRefK0, kRefK1), 0xabac0158050fc4dcULL);
}

TEST(SipHash13, AgreesWithCPythonsBytesHash) {
  // CPython hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 both keys are zero, so
  // `hash(b"...")` on a 64-bit build gives these values.
  struct Case {
    std::string text;
    std::int64_t python_hash;
  };
  const Case cases[] = {
      {"abc", -4594863902769663758LL},
      {"hello world, this is longer than 8", -342509820666509745LL},
  };
  for (const auto& c : cases) {
    SipHasher13 h;
    h.write(c.text);
    EXPECT_EQ(static_cast<std::int64_t>(h.finish()), c.python_hash) << c.text;
  }
}

TEST(SipHash13, StreamingEqualsOneShotWhateverTheSplit) {
  const auto bytes = counting_bytes(63);
  const std::uint64_t whole = siphash13(bytes, kRefK0, kRefK1);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SipHasher13 h(kRefK0, kRefK1);
    h.write(std::span(bytes).first(cut));
    h.write(std::span(bytes).subspan(cut));
    EXPECT_EQ(h.finish(), whole) << cut;
  }
}

TEST(SipHash13, FieldHelpers) {
  SipHasher13 a;
  a.write_u32_le(0x04030201U);
  a.write_text("x");
  const std::byte expect[] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}, std::byte{'x'}, std::byte{0xFF}};
  EXPECT_EQ(a.finish(), siphash13(expect));
  // The 0xFF separator keeps ("ab", "c") and ("a", "bc") apart.
  SipHasher13 b, c;
  b.write_text("ab");
  b.write_text("c");
  c.write_text("a");
  c.write_text("bc");
  EXPECT_NE(b.finish(), c.finish());
}

TEST(SipHash13, PythonHashFolding) {
  EXPECT_EQ(python_hash32(0x00000000FFFFFFFFULL), -2);
  EXPECT_EQ(python_hash32(0x12345678FFFFFFFEULL), -2);
  EXPECT_EQ(python_hash32(0xFFFFFFFF00000005ULL), 5);
  EXPECT_EQ(python_hash32(0x0000000080000000ULL), INT32_MIN);
}

}  // namespace
}  // namespace corvane::util
