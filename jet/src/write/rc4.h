// RC4 over the writer's byte buffers: the reader's cipher (rc4.h), taking std::byte spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../rc4.h"  // the reader's cipher

namespace jet::write {

// XORs `data` in place with the RC4 key stream of `key`.
inline void Rc4Apply(std::span<const uint8_t> key, std::span<std::byte> data) {
  jet::Rc4Apply(key, {reinterpret_cast<uint8_t*>(data.data()), data.size()});
}

// Encodes or decodes page `page` of a database whose database key is `db_key` (non-zero).
inline void Rc4ApplyPage(uint32_t db_key, uint32_t page, std::span<std::byte> data) {
  jet::Rc4ApplyPage(db_key, page, {reinterpret_cast<uint8_t*>(data.data()), data.size()});
}

}  // namespace jet::write
