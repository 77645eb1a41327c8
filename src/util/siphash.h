// SipHash-1-3: one compression round per message block, three finalisation rounds. The
// Python classes hash their fields with it under two zero keys, so a hash is the same in
// every process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::util {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::span<const std::byte> bytes);
  void write(std::string_view bytes);
  // 4 bytes, little-endian.
  void write_u32_le(std::uint32_t value);
  // The text's bytes, then one byte 0xFF.
  void write_text(std::string_view text);

  // The 64-bit hash of everything written so far; the hasher can go on being fed.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;       // bytes not yet making a whole block, little-endian
  std::size_t tail_length_ = 0;  // how many of them
  std::uint64_t length_ = 0;     // every byte written, modulo 2^64
};

// The 64-bit SipHash-1-3 of `bytes` under the keys k0, k1.
std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The hash a Python object answers: the low 32 bits taken as a signed number, -1 made -2
// (the interpreter reserves -1 for a failed hash).
std::int32_t python_hash32(std::uint64_t hash);

}  // namespace corvane::util
