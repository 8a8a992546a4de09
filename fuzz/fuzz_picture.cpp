// Any bytes as a book's cover picture: a data URL or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/library/formats/cover_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tomelin::library::coverFromPicture(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
