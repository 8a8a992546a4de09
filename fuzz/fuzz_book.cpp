// Any bytes under one book file name: reading facts must end in facts or in one of its two errors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/library/formats/book_facts_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    tomelin::library::readBookFacts(bytes, TOMELIN_FUZZ_FILE_NAME);
  } catch (const tomelin::library::CopyProtectedError&) {
  } catch (const tomelin::library::BookOpenError&) {
  }
  return 0;
}
