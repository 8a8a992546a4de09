// Any bytes as a TXT book (facts and the reader's layout), and as a file name and a title.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/book_titles.h"
#include "core/library/formats/plain_text_book.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tomelin::library;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readBookFacts(bytes, "book.txt");
  openPlainTextBook(bytes, "book.txt");
  std::string text = decodeBookText(bytes.substr(0, 512), DecodeMode::Lenient);
  titleFromFileName(text, "Ann Lee");
  isPlaceholderTitle(text);
  cleanMetadata({{text}, {text}, {text}, {text}}, text);
  return 0;
}
