// Little helpers for reading and writing integers in page buffers.
//
// Jet stores integers little-endian, except index keys and the page pointers inside index
// entries, which are big-endian. All helpers take a byte offset into a span and check nothing:
// callers bound their offsets against the page size first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace jet::write {

using Bytes = std::vector<std::byte>;

inline uint8_t Get8(std::span<const std::byte> b, size_t o) { return static_cast<uint8_t>(b[o]); }
inline uint16_t Get16(std::span<const std::byte> b, size_t o) {
  return static_cast<uint16_t>(Get8(b, o) | Get8(b, o + 1) << 8);
}
inline uint32_t Get32(std::span<const std::byte> b, size_t o) {
  return static_cast<uint32_t>(Get16(b, o)) | static_cast<uint32_t>(Get16(b, o + 2)) << 16;
}
inline uint64_t Get64(std::span<const std::byte> b, size_t o) {
  return static_cast<uint64_t>(Get32(b, o)) | static_cast<uint64_t>(Get32(b, o + 4)) << 32;
}
inline void Put8(std::span<std::byte> b, size_t o, uint32_t v) { b[o] = static_cast<std::byte>(v & 0xFF); }
inline void Put16(std::span<std::byte> b, size_t o, uint32_t v) {
  Put8(b, o, v);
  Put8(b, o + 1, v >> 8);
}
inline void Put32(std::span<std::byte> b, size_t o, uint32_t v) {
  Put16(b, o, v & 0xFFFF);
  Put16(b, o + 2, v >> 16);
}
inline void Put64(std::span<std::byte> b, size_t o, uint64_t v) {
  Put32(b, o, static_cast<uint32_t>(v));
  Put32(b, o + 4, static_cast<uint32_t>(v >> 32));
}

// Appending writers for building rows and definitions.
inline void Add8(Bytes& b, uint32_t v) { b.push_back(static_cast<std::byte>(v & 0xFF)); }
inline void Add16(Bytes& b, uint32_t v) {
  Add8(b, v);
  Add8(b, v >> 8);
}
inline void Add32(Bytes& b, uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}
inline void Add64(Bytes& b, uint64_t v) {
  Add32(b, static_cast<uint32_t>(v));
  Add32(b, static_cast<uint32_t>(v >> 32));
}
inline void AddBytes(Bytes& b, std::span<const std::byte> s) { b.insert(b.end(), s.begin(), s.end()); }

inline std::span<const std::byte> AsBytes(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

// The bytes as a string (as jet::Value holds binary data).
inline std::string ToString(std::span<const std::byte> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace jet::write
