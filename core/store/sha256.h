// SHA-256 of bytes as 64 lower-case hexadecimal digits: book files' content hashes, migration checksums.
#pragma once

#include <string>
#include <string_view>

namespace tomelin::store {

std::string sha256Hex(std::string_view bytes);

}  // namespace tomelin::store
