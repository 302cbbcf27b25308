// Little-endian loads from raw page bytes. The caller has checked the bounds; these never check.
#pragma once

#include <cstdint>
#include <cstring>

namespace jet {

// Builds integers from single bytes with shifts, so neither the host's byte order nor the
// pointer's alignment affects the result; the stores do the reverse, lowest byte first. The bytes
// 34 12 load as 0x1234.
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadU24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t LoadU64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadU32(p)) | static_cast<uint64_t>(LoadU32(p + 4)) << 32;
}
inline double LoadF64(const uint8_t* p) {
  uint64_t u = LoadU64(p);
  double d;
  // Copies the bit pattern, since casting the pointer would break the aliasing rules and
  // converting u as a number would give another value.
  std::memcpy(&d, &u, sizeof d);
  return d;
}
inline float LoadF32(const uint8_t* p) {
  uint32_t u = LoadU32(p);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace jet
