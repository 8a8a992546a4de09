// The text tools of genre classification: ECMAScript-style patterns over lower-cased text (PCRE2 with
// JIT, compiled once), Unicode lower-casing, word counting and trimming. Nothing here knows a genre.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tomelin::library {

// A regular expression in the common (ECMAScript) syntax used by the genre rules. "\b" and "\w" keep
// their ASCII meaning (a letter is a–z, A–Z, 0–9 or "_"), as in ECMAScript without the "u" flag.
// A text that is not valid UTF-8 matches nothing. Safe to share between threads.
class Pattern {
 public:
  explicit Pattern(std::string_view source, bool caseless = false);  // throws std::invalid_argument
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;

  bool matches(std::string_view text) const;
  // The number of non-overlapping matches, scanning from the left.
  int count(std::string_view text) const;
  // Where the first match starts and how long it is; npos when none.
  std::pair<size_t, size_t> find(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  struct Code;
  std::string source_;
  std::unique_ptr<Code> code_;
};

// Unicode lower-casing independent of the reader's language (as String.prototype.toLowerCase);
// invalid UTF-8 becomes U+FFFD.
std::string lowerCase(std::string_view text);
// Runs of characters other than white space (Unicode white space included).
int countWords(std::string_view text);
// Without white space (Unicode white space included) at both ends.
std::string trimSpace(std::string_view text);
// Length in UTF-16 code units, as the user interface counts characters.
size_t utf16Length(std::string_view text);

}  // namespace tomelin::library
