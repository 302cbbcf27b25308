// RC4, the stream cipher of Jet files: it masks part of the header page with a fixed key and,
// in an encoded database, every page from 1 on with a key made from the database key and the
// page number. Encoding and decoding are the same operation.
//
// Plain functions without state; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jet {

// XORs `data` in place with the RC4 key stream of `key` (1 to 256 bytes).
void Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data);

// Encodes or decodes a page of a database whose header holds the non-zero `database_key`.
void Rc4ApplyPage(uint32_t database_key, uint32_t page_number, std::span<uint8_t> page);

}  // namespace jet
