// Text helpers shared by the book readers: decoding a book's bytes, and measuring, cutting and trimming
// text the way the user interface measures it (in UTF-16 code units). Text inside the core is UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tomelin::library {

// Strict: a TXT book opened for reading; bytes that are not UTF-8 are read as Windows-1252.
// Lenient: a cut piece of a file; broken sequences become U+FFFD and Windows-1252 is never used.
enum class DecodeMode { Strict, Lenient };

// Byte-order marks first (UTF-8, UTF-16 LE, UTF-16 BE), otherwise UTF-8.
std::string decodeBookText(std::string_view bytes, DecodeMode mode);

// Whether decodeBookText reads the whole text as Windows-1252 in strict mode (no byte-order mark, not UTF-8).
bool decodesAsWindows1252(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);
// Valid UTF-8 unchanged; broken sequences replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
// Windows-1252 (as browsers read it) to UTF-8.
std::string windows1252ToUtf8(std::string_view bytes);

// Length in UTF-16 code units, the unit the user interface counts characters in.
std::size_t textLength(std::string_view utf8);
// The longest prefix of at most maxLength UTF-16 code units that does not split a character.
std::string_view cutText(std::string_view utf8, std::size_t maxLength);

bool isSpace(char32_t c);  // white space as JavaScript's trim and \s know it
std::string_view trimText(std::string_view utf8);
// Runs of white space become one space; the ends are trimmed.
std::string collapseSpaces(std::string_view utf8);

// Reads one code point of valid UTF-8 at i and moves i past it.
char32_t nextCodePoint(std::string_view utf8, std::size_t& i);
void appendUtf8(std::string& out, char32_t c);

// "Title:" and "Author:" lines in the first 6,000 characters of a text; "" when missing.
struct TitleLines {
  std::string title;
  std::string author;
};
TitleLines findTitleLines(std::string_view text);

std::string toLowerAscii(std::string_view text);

}  // namespace tomelin::library
