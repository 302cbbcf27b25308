// RC4, the stream cipher Jet uses to mask the header page and, in encoded databases, whole pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jet::write {

// XORs `data` in place with the RC4 key stream of `key`.
void Rc4Apply(std::span<const uint8_t> key, std::span<std::byte> data);

// The key of page `page` of a database whose database key is `db_key` (non-zero).
void Rc4ApplyPage(uint32_t db_key, uint32_t page, std::span<std::byte> data);

}  // namespace jet::write
