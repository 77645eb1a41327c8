/*
 * Computes SipHash-1-3 incrementally: write packs bytes little-endian into tail_, and each eighth
 * byte makes compress mix the full block into the four lanes with one round. finish works on a
 * copy of the lanes, so writing may go on after it; siphash13 is the one-shot form.
 */
#include "util/siphash.h"

#include <bit>

namespace corvane::util {

namespace {

struct Lanes {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t block) {
  Lanes l{v0_, v1_, v2_, v3_};
  l.v3 ^= block;
  l.round();
  l.v0 ^= block;
  v0_ = l.v0;
  v1_ = l.v1;
  v2_ = l.v2;
  v3_ = l.v3;
}

void SipHasher13::write(std::span<const std::byte> bytes) {
  length_ += bytes.size();
  for (std::byte b : bytes) {
    // A byte's place in the block is set by how many bytes are pending: the third pending byte
    // lands in bits 16 to 23.
    tail_ |= std::uint64_t{std::to_integer<std::uint8_t>(b)} << (8 * tail_length_);
    if (++tail_length_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
  }
}

void SipHasher13::write(std::string_view bytes) { write(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

void SipHasher13::write_u32_le(std::uint32_t value) {
  const std::byte le[4] = {std::byte(value & 0xFF), std::byte((value >> 8) & 0xFF), std::byte((value >> 16) & 0xFF),
                           std::byte((value >> 24) & 0xFF)};
  write(std::span<const std::byte>(le));
}

void SipHasher13::write_text(std::string_view text) {
  write(text);
  const std::byte end[1] = {std::byte{0xFF}};
  // The closing 0xFF keeps consecutive texts apart, so writing "ab" then "c" feeds different bytes
  // than writing "a" then "bc".
  write(std::span<const std::byte>(end));
}

std::uint64_t SipHasher13::finish() const {
  // Only the low byte of the length survives the shift into the top byte; after 11 bytes the block
  // holds the three pending bytes, with 11 in the top byte.
  const std::uint64_t block = tail_ | (length_ << 56);
  Lanes l{v0_, v1_, v2_, v3_};
  l.v3 ^= block;
  l.round();
  l.v0 ^= block;
  l.v2 ^= 0xFF;
  l.round();
  l.round();
  l.round();
  return l.v0 ^ l.v1 ^ l.v2 ^ l.v3;
}

std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

std::int32_t python_hash32(std::uint64_t hash) {
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash & 0xFFFFFFFFU));
  return low == -1 ? -2 : low;
}

}  // namespace corvane::util
