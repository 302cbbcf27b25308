/*
 * Applies the RC4 key stream to a buffer in place; since it is an XOR, the same call encodes and
 * decodes.
 */
#include "write/rc4.h"

#include <array>
#include <utility>

namespace jet::write {

void Rc4Apply(std::span<const uint8_t> key, std::span<std::byte> data) {
  std::array<uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The key repeats over the 256 steps and must not be empty, as its size is the divisor.
    j = static_cast<uint8_t>(j + s[i] + key[i % key.size()]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0, b = 0;
  for (auto& byte : data) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    byte ^= static_cast<std::byte>(s[static_cast<uint8_t>(s[a] + s[b])]);
  }
}

void Rc4ApplyPage(uint32_t db_key, uint32_t page, std::span<std::byte> data) {
  // Mixing in the page number gives each page its own key.
  uint32_t k = db_key ^ page;
  const uint8_t key[4] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16),
                          static_cast<uint8_t>(k >> 24)};
  Rc4Apply(key, data);
}

}  // namespace jet::write
