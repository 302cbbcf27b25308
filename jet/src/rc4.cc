/*
 * Generates the RC4 key stream and XORs it over a buffer in place; the page variant only derives a
 * four-byte key first.
 */
#include "rc4.h"

#include <utility>

namespace jet {

void Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data) {
  // An empty key leaves the data unchanged and would otherwise make the modulo below divide by
  // zero.
  if (key.empty()) return;
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] + key[static_cast<size_t>(i) % key.size()]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0, b = 0;
  for (uint8_t& byte : data) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    byte ^= s[static_cast<uint8_t>(s[a] + s[b])];
  }
}

void Rc4ApplyPage(uint32_t database_key, uint32_t page_number, std::span<uint8_t> page) {
  const uint32_t k = database_key ^ page_number;
  // Lowest byte first: database key 0x12345678 and page 1 give 79 56 34 12.
  const uint8_t key[4] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8),
                          static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 24)};
  Rc4Apply(key, page);
}

}  // namespace jet
