/*
 * Hashes the bytes in one libsodium call and spells each hash byte as two digits, high half first,
 * so 0xA3 becomes "a3".
 */
#include "core/store/sha256.h"

#include <sodium.h>

namespace tomelin::store {

std::string sha256Hex(std::string_view bytes) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof hash);
  for (unsigned char b : hash) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

}  // namespace tomelin::store
